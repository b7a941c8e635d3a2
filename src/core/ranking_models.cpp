/*
 * Reads catalogue pages, categories, ranking boards, ranking pages and search suggestions out of
 * core replies. The lists of records go through one helper, which hands each element to the reader
 * of its type and keeps the order of the reply. A value of the wrong shape throws a FormatError
 * through the calling readers, so no partly read page is returned. Suggestions are laxer and skip
 * elements that are not text.
 */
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
    // A missing or null list leaves the result empty; a member of another type throws.
    if (const Json *list = records::list(object, key)) {
        values.reserve(qsizetype(list->size()));
        for (const Json &element : *list) {
            // Checked here because a reader passed in, such as the category lambda, may not check
            // for itself.
            records::requireObject(element);
            values.append(read(element));
        }
    }
    return values;
}

} // namespace

CatalogPage CatalogPage::fromJson(const Json &object)
{
    records::requireObject(object);
    CatalogPage page;
    page.items = readObjects<Drama>(object, "items", &Drama::fromJson);
    page.hasMore = records::flag(object, "hasMore");
    page.fresh = records::flag(object, "fresh");
    page.warning = json::text(object, "warning");
    // Pages count from 1, so a missing page, read as 0, becomes 1; a page of 3 stays 3.
    page.page = std::max<qint64>(1, records::integer(object, "page"));
    return page;
}

CatalogCategory CatalogCategory::localNamed(const QString &name)
{
    // The prefix marks the id as local: the name "abc" gives the id "local:abc". The name itself
    // is kept without it.
    return CatalogCategory{.id = QStringLiteral("local:") + name, .name = name, .local = true};
}

QList<CatalogCategory> CatalogCategory::listFromJson(const Json &data)
{
    return readObjects<CatalogCategory>(data, "items", [](const Json &item) {
        // local keeps its default of false, so it tells these categories from those made by
        // localNamed.
        return CatalogCategory{.id = json::text(item, "id"), .name = json::text(item, "name", QStringLiteral("全部"))};
    });
}

RankingBoard RankingBoard::fromJson(const Json &object)
{
    records::requireObject(object);
    RankingBoard board;
    board.id = json::text(object, "id");
    // The table is asked only when the reply has no source, and needs the id read above.
    board.source = json::absent(object, "source") ? sourceForID(board.id) : json::text(object, "source");
    board.name = json::text(object, "name");
    board.description = json::text(object, "description");
    return board;
}

QList<RankingBoard> RankingBoard::listFromJson(const Json &data)
{
    return readObjects<RankingBoard>(data, "items", &RankingBoard::fromJson);
}

QString RankingBoard::sourceForID(const QString &boardId)
{
    // The lambda runs on the first call only; later calls share the finished table.
    static const QHash<QString, QString> sources = [] {
        QHash<QString, QString> table;
        const auto add = [&table](const QString &source, std::initializer_list<const char *> boards) {
            for (const char *board : boards)
                table.insert(QString::fromLatin1(board), source);
        };
        add(QStringLiteral("hongguo"), {"hongguo-hot", "hongguo-real", "hongguo-comic", "hongguo-ai"});
        add(QStringLiteral("huangdou"),
            {"huangdou-all", "huangdou-mogai", "huangdou-search", "huangdou-favorite", "huangdou-finish"});
        // These ids start with "huangguo-" while the source is "huangguoai", so the table cannot
        // be replaced by splitting the id.
        add(QStringLiteral("huangguoai"), {"huangguo-hot", "huangguo-recommend", "huangguo-potential"});
        add(QStringLiteral("huangju"), {"huangju-hot", "huangju-new"});
        add(QStringLiteral("yeguo"), {"yeguo-recommend"});
        add(QStringLiteral("dsd"), {"dsd-catalog"});
        return table;
    }();
    // An unknown id gives an empty string rather than an error.
    return sources.value(boardId);
}

QString RankingBoard::groupId() const
{
    return SourceSite::groupKeyOf(SourceSite::byId(source).id);
}

RankingItem RankingItem::fromJson(const Json &object)
{
    records::requireObject(object);
    RankingItem item;
    item.rank = records::integer(object, "rank");
    // An item without a drama object throws, and the page being read fails with it.
    item.drama = Drama::fromJson(records::object(object, "drama"));
    item.metric = json::text(object, "metric");
    return item;
}

RankingPage RankingPage::fromJson(const Json &object)
{
    records::requireObject(object);
    RankingPage page;
    page.items = readObjects<RankingItem>(object, "items", &RankingItem::fromJson);
    // Not raised to 1 as in a catalogue page.
    page.page = records::integer(object, "page");
    page.hasMore = records::flag(object, "hasMore");
    page.warning = json::text(object, "warning");
    page.updatedText = json::text(object, "updatedText");
    return page;
}

QStringList searchSuggestions(const Json &data)
{
    QStringList suggestions;
    if (const Json *items = records::list(data, "items")) {
        for (const Json &item : *items) {
            // The type test must come first, as get_ref throws on a value that is not a string.
            // ["a", 1, "b"] gives "a", "b".
            if (item.is_string())
                suggestions.append(json::toQString(item.get_ref<const std::string &>()));
        }
    }
    return suggestions;
}
