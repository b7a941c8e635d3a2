/*
 * Turns ranking replies into boards and pages of ranked dramas, and ties each board to a source
 * and its group. A page reads its items, and each item its drama, so a format failure deep inside
 * throws out of the whole page. A board that names no source gets one from a fixed table keyed by
 * board id.
 */
#include "core/ranking.h"

#include "core/record_json.h"
#include "core/source_site.h"

#include <QHash>

#include <initializer_list>

RankingBoard RankingBoard::fromJson(const Json &object)
{
    records::requireObject(object);
    RankingBoard board;
    board.id = json::text(object, "id");
    // The id must be read before this, as the fallback looks it up.
    board.source = json::absent(object, "source") ? sourceForID(board.id) : json::text(object, "source");
    board.name = json::text(object, "name");
    board.description = json::text(object, "description");
    return board;
}

QList<RankingBoard> RankingBoard::listFromJson(const Json &data)
{
    return records::objects<RankingBoard>(data, "items", &RankingBoard::fromJson);
}

QString RankingBoard::sourceForID(const QString &boardId)
{
    // Built once, on the first call, and only read afterwards.
    static const QHash<QString, QString> sources = [] {
        QHash<QString, QString> table;
        const auto add = [&table](const QString &source, std::initializer_list<const char *> boards) {
            for (const char *board : boards)
                table.insert(QString::fromLatin1(board), source);
        };
        add(QStringLiteral("hongguo"), {"hongguo-hot", "hongguo-real", "hongguo-comic", "hongguo-ai"});
        add(QStringLiteral("huangdou"),
            {"huangdou-all", "huangdou-mogai", "huangdou-search", "huangdou-favorite", "huangdou-finish"});
        // The source name differs from the prefix of its board ids, so a source cannot be cut out
        // of an id.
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
    // Worked out from source on each call; the source is first resolved to a site, whose id gives
    // the key.
    return SourceSite::groupKeyOf(SourceSite::byId(source).id);
}

RankingItem RankingItem::fromJson(const Json &object)
{
    records::requireObject(object);
    RankingItem item;
    item.rank = records::integer(object, "rank");
    // The drama is required: a missing or null one throws, while a missing rank reads as 0.
    item.drama = Drama::fromJson(records::object(object, "drama"));
    item.metric = json::text(object, "metric");
    return item;
}

RankingPage RankingPage::fromJson(const Json &object)
{
    records::requireObject(object);
    RankingPage page;
    page.items = records::objects<RankingItem>(object, "items", &RankingItem::fromJson);
    page.page = records::integer(object, "page");
    page.hasMore = records::flag(object, "hasMore");
    page.warning = json::text(object, "warning");
    page.updatedText = json::text(object, "updatedText");
    return page;
}
