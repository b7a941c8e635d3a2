#include "core/ranking_models.h"

#include "core/record_json.h"
#include "core/source_site.h"

#include <QHash>

namespace {

// Every element must be an object, read by `read`.
template<typename T, typename Read>
QList<T> readObjects(const Json &object, std::string_view key, Read read)
{
    QList<T> values;
    if (const Json *list = records::list(object, key)) {
        values.reserve(qsizetype(list->size()));
        for (const Json &element : *list) {
            records::requireObject(element);
            values.append(read(element));
        }
    }
    return values;
}

} // namespace

CatalogPage::CatalogPage(QList<Drama> items, bool hasMore, QString warning, qint64 page, bool fresh)
    : m_items(std::move(items)), m_hasMore(hasMore), m_warning(std::move(warning)), m_page(std::max<qint64>(1, page)),
      m_fresh(fresh)
{
}

CatalogPage CatalogPage::fromJson(const Json &object)
{
    records::requireObject(object);
    CatalogPage page;
    page.m_items = readObjects<Drama>(object, "items", &Drama::fromJson);
    page.m_hasMore = records::flag(object, "hasMore");
    page.m_fresh = records::flag(object, "fresh");
    page.m_warning = json::text(object, "warning");
    page.m_page = std::max<qint64>(1, records::integer(object, "page"));
    return page;
}

CatalogCategory::CatalogCategory(QString id, QString name, bool local)
    : m_id(std::move(id)), m_name(std::move(name)), m_local(local)
{
}

CatalogCategory CatalogCategory::localNamed(const QString &name)
{
    return CatalogCategory(QStringLiteral("local:") + name, name, true);
}

QList<CatalogCategory> CatalogCategory::listFromJson(const Json &data)
{
    return readObjects<CatalogCategory>(data, "items", [](const Json &item) {
        return CatalogCategory(json::text(item, "id"), json::text(item, "name", QStringLiteral("全部")));
    });
}

RankingBoard::RankingBoard(QString id, QString source, QString name, QString description)
    : m_id(std::move(id)), m_source(std::move(source)), m_name(std::move(name)), m_description(std::move(description))
{
}

RankingBoard RankingBoard::fromJson(const Json &object)
{
    records::requireObject(object);
    QString id = json::text(object, "id");
    QString source = json::absent(object, "source") ? sourceForID(id) : json::text(object, "source");
    return RankingBoard(std::move(id), std::move(source), json::text(object, "name"),
                        json::text(object, "description"));
}

QList<RankingBoard> RankingBoard::listFromJson(const Json &data)
{
    return readObjects<RankingBoard>(data, "items", &RankingBoard::fromJson);
}

QString RankingBoard::sourceForID(const QString &boardId)
{
    static const QHash<QString, QString> sources = [] {
        QHash<QString, QString> table;
        const auto add = [&table](const QString &source, std::initializer_list<const char *> boards) {
            for (const char *board : boards)
                table.insert(QString::fromLatin1(board), source);
        };
        add(QStringLiteral("hongguo"), {"hongguo-hot", "hongguo-real", "hongguo-comic", "hongguo-ai"});
        add(QStringLiteral("huangdou"),
            {"huangdou-all", "huangdou-mogai", "huangdou-search", "huangdou-favorite", "huangdou-finish"});
        add(QStringLiteral("huangguoai"), {"huangguo-hot", "huangguo-recommend", "huangguo-potential"});
        add(QStringLiteral("huangju"), {"huangju-hot", "huangju-new"});
        add(QStringLiteral("yeguo"), {"yeguo-recommend"});
        add(QStringLiteral("dsd"), {"dsd-catalog"});
        return table;
    }();
    return sources.value(boardId);
}

QString RankingBoard::groupId() const
{
    return SourceSite::groupKeyOf(SourceSite::byId(m_source).id);
}

RankingItem::RankingItem(qint64 rank, Drama drama, QString metric)
    : m_rank(rank), m_drama(std::move(drama)), m_metric(std::move(metric))
{
}

RankingItem RankingItem::fromJson(const Json &object)
{
    records::requireObject(object);
    return RankingItem(records::integer(object, "rank"), Drama::fromJson(records::object(object, "drama")),
                       json::text(object, "metric"));
}

RankingPage RankingPage::fromJson(const Json &object)
{
    records::requireObject(object);
    RankingPage page;
    page.m_items = readObjects<RankingItem>(object, "items", &RankingItem::fromJson);
    page.m_page = records::integer(object, "page");
    page.m_hasMore = records::flag(object, "hasMore");
    page.m_warning = json::text(object, "warning");
    page.m_updatedText = json::text(object, "updatedText");
    return page;
}

QStringList searchSuggestions(const Json &data)
{
    QStringList suggestions;
    if (const Json *items = records::list(data, "items")) {
        for (const Json &item : *items) {
            if (item.is_string())
                suggestions.append(json::toQString(item.get_ref<const std::string &>()));
        }
    }
    return suggestions;
}
