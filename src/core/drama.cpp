/*
 * Converts drama, episode and detail records between the core's JSON and value types, and merges
 * two records of one drama. Reading fills gaps with defaults, and merge treats those same defaults
 * as missing, so the two must change together. A detail reply is read chapter by chapter, each
 * episode keeping its raw chapter, and the drama record follows.
 */
#include "core/drama.h"

#include "core/record_json.h"
#include "core/source_site.h"

const QString &Drama::defaultSource()
{
    return SourceSite::primaryId();
}

// Also the mark of a missing title: merge lets an older title replace it.
const QString &Drama::defaultTitle()
{
    static const QString title = QStringLiteral("短剧");
    return title;
}

// Matches whole names exactly, so spellings with and without the space are both listed.
bool Drama::isGenericCategory(const QString &category)
{
    static const QStringList generic{
        QStringLiteral("短剧"),   QStringLiteral("真人剧"), QStringLiteral("漫剧"),
        QStringLiteral("AI剧"),   QStringLiteral("AI 剧"),  QStringLiteral("AI短剧"),
        QStringLiteral("AI 短剧"), QStringLiteral("AI漫剧"), QStringLiteral("AI 漫剧"),
    };
    return generic.contains(category);
}

Drama Drama::fromJson(const Json &object)
{
    records::requireObject(object);
    Drama drama;
    drama.id = json::text(object, "id");
    drama.source = json::text(object, "source", defaultSource());
    drama.sourceId = json::text(object, "sourceId");
    drama.title = json::text(object, "title", defaultTitle());
    drama.description = json::text(object, "description");
    drama.cover = json::text(object, "cover");
    drama.episodes = records::integer(object, "episodes");
    drama.category = json::text(object, "category");
    // Goes through textForm rather than json::text, since the value need not be a string. Null
    // leaves the field empty.
    if (const Json *heat = json::find(object, "heat"); heat != nullptr && !heat->is_null())
        drama.heat = json::toQString(json::textForm(*heat));
    if (const Json *views = json::find(object, "views"); views != nullptr && !views->is_null())
        drama.views = json::toQString(json::textForm(*views));
    drama.onlineDate = json::text(object, "onlineDate");
    if (const Json *tags = records::list(object, "tags")) {
        drama.tags.reserve(qsizetype(tags->size()));
        for (const Json &tag : *tags) {
            if (tag.is_string())
                drama.tags.append(json::toQString(tag.get_ref<const std::string &>()));
        }
    }
    drama.releaseStatus = json::text(object, "releaseStatus");
    // Anything but a boolean, null included, leaves the flag Unknown.
    if (const Json *vip = json::find(object, "vip"); vip != nullptr && vip->is_boolean()) {
        if (vip->get<bool>()) {
            drama.vip = Vip::Yes;
        } else {
            // Records of this source written before the schema existed stored false for "not known".
            const Json *schema = json::find(object, "metadataSchema");
            // Only false is doubted: without "metadataSchema" it reads as Unknown, with 1 as No.
            // The test needs drama.source, so the source must be read earlier.
            const bool legacy = drama.source == u"huangdou" && (schema == nullptr || json::intValue(*schema) < 1);
            drama.vip = legacy ? Vip::Unknown : Vip::No;
        }
    }
    return drama;
}

Json Drama::toJson() const
{
    Json::array_t tagList;
    tagList.reserve(std::size_t(tags.size()));
    for (const QString &tag : tags)
        tagList.emplace_back(json::toStd(tag));
    // Unknown is written as null, which fromJson reads back as Unknown.
    Json vipFlag = vip == Vip::Unknown ? Json(nullptr) : Json(vip == Vip::Yes);
    // The 15 matches the members added below. Writing schema 1 is what lets a stored false come
    // back as No for every source.
    return records::ObjectWriter(15)
        .add("metadataSchema", Json(1))
        .add("id", id)
        .add("source", source)
        .add("sourceId", sourceId)
        .add("title", title)
        .add("description", description)
        .add("cover", cover)
        .add("episodes", Json(episodes))
        .add("category", category)
        .add("vip", std::move(vipFlag))
        .add("heat", heat)
        .add("views", views)
        .add("onlineDate", onlineDate)
        .add("tags", Json(std::move(tagList)))
        .add("releaseStatus", releaseStatus)
        .take();
}

// Starts from the newer record and fills its gaps from this one. Records with different ids are
// not mixed; the newer is returned as it is. A newer No replaces an older Yes, since only Unknown
// counts as missing. For the category, an older "悬疑" outlives a newer "短剧", but between two
// generic names the newer wins.
Drama Drama::merge(const Drama &newer) const
{
    if (id != newer.id)
        return newer;
    Drama merged = newer;
    const auto keepWhenEmpty = [](QString &field, const QString &older) {
        if (field.isEmpty())
            field = older;
    };
    keepWhenEmpty(merged.source, source);
    keepWhenEmpty(merged.sourceId, sourceId);
    keepWhenEmpty(merged.description, description);
    keepWhenEmpty(merged.cover, cover);
    keepWhenEmpty(merged.heat, heat);
    keepWhenEmpty(merged.views, views);
    keepWhenEmpty(merged.onlineDate, onlineDate);
    if (merged.title.isEmpty() || merged.title == defaultTitle())
        merged.title = title;
    if (merged.episodes < 1)
        merged.episodes = episodes;
    if (merged.vip == Vip::Unknown)
        merged.vip = vip;
    if (merged.tags.isEmpty())
        merged.tags = tags;
    if (merged.releaseStatus.isEmpty() || merged.releaseStatus == u"unknown")
        merged.releaseStatus = releaseStatus;
    // A specific category survives a later generic one.
    if (merged.category.isEmpty()
        || (isGenericCategory(merged.category) && !category.isEmpty() && !isGenericCategory(category)))
        merged.category = category;
    return merged;
}

QVariant Drama::vipValue() const
{
    // A null pointer variant reaches QML as null, so a view can tell "not known" from false.
    if (vip == Vip::Unknown)
        return QVariant::fromValue(nullptr);
    return vip == Vip::Yes;
}

// The chapter is moved in first, so every later read must use episode.chapter, not the emptied
// parameter. A chapter without a title at position 3 is titled 第3集 even when its "currentEpisode"
// makes the number 7.
Episode Episode::fromJson(Json chapter, qint64 position)
{
    Episode episode;
    episode.chapter = std::move(chapter);
    episode.id = json::text(episode.chapter, "id");
    episode.title = json::text(episode.chapter, "title", QStringLiteral("第%1集").arg(position));
    const qint64 number = records::integer(episode.chapter, "currentEpisode");
    episode.number = number > 0 ? number : position;
    episode.vip = records::flag(episode.chapter, "vip");
    return episode;
}

DramaDetail DramaDetail::fromJson(const Json &object)
{
    DramaDetail detail;
    if (const Json *chapters = records::list(object, "chapters")) {
        detail.episodes.reserve(qsizetype(chapters->size()));
        for (const Json &chapter : *chapters) {
            // A chapter that is not an object fails the whole detail; skipping it would shift the
            // positions of those after it.
            records::requireObject(chapter);
            // The list's size before the append, plus one, gives the 1-based position.
            detail.episodes.append(Episode::fromJson(chapter, detail.episodes.size() + 1));
        }
    }
    detail.drama = Drama::fromJson(records::object(object, "drama"));
    detail.warning = json::text(object, "warning");
    return detail;
}

// Leaves the chapters in `object` emptied, so the caller must not read them afterwards. The drama
// and the warning are separate members and stay readable after the moves.
DramaDetail DramaDetail::fromJson(Json &&object)
{
    DramaDetail detail;
    // Looked up before indexing, because the non-const operator[] would add a missing "chapters"
    // member as null.
    if (records::list(object, "chapters") != nullptr) {
        Json &chapters = object["chapters"];
        detail.episodes.reserve(qsizetype(chapters.size()));
        for (Json &chapter : chapters) {
            records::requireObject(chapter);
            detail.episodes.append(Episode::fromJson(std::move(chapter), detail.episodes.size() + 1));
        }
    }
    detail.drama = Drama::fromJson(records::object(object, "drama"));
    detail.warning = json::text(object, "warning");
    return detail;
}

QVariantList DramaDetail::episodeList() const
{
    return toVariantList(episodes);
}
