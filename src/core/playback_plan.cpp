/*
 * Fills a playback plan from a reply of the core or from a local path, and derives from its stored
 * fields what the properties report. A reply that is not an object throws before any member is
 * read. The result is a plain value holding no reference to the JSON.
 */
#include "core/playback_plan.h"

#include "core/record_json.h"

#include <algorithm>
#include <functional>

PlaybackPlan PlaybackPlan::fromJson(const Json &object)
{
    records::requireObject(object);
    PlaybackPlan plan;
    plan.url = json::text(object, "url");
    // Missing and null both mean no headers; any other value that is not an object throws.
    if (const Json *headers = json::find(object, "headers"); headers != nullptr && !headers->is_null()) {
        records::requireObject(*headers);
        plan.headers.reserve(qsizetype(headers->size()));
        for (const auto &[name, value] : headers->items())
            plan.headers.append({json::toQString(name), json::toQString(json::textForm(value))});
    }
    plan.decryptionKey = json::text(object, "decryptionKey");
    const auto integer = [&object](std::string_view key) { return records::integer(object, key); };
    plan.quality = integer("quality");
    if (const Json *qualities = records::list(object, "qualities")) {
        // Duplicates are dropped before sorting: [720, 1080, 720] becomes [1080, 720].
        for (const Json &quality : *qualities) {
            const qint64 value = json::intValue(quality);
            if (!plan.qualities.contains(value))
                plan.qualities.append(value);
        }
        std::sort(plan.qualities.begin(), plan.qualities.end(), std::greater<>());
    }
    plan.session = json::text(object, "session");
    plan.danmakuId = json::text(object, "danmakuId");
    plan.prefetchedBytes = integer("prefetchedBytes");
    plan.expiresAt = integer("expiresAt");
    plan.routeIndex = integer("routeIndex");
    // A missing count reads as 0 and is raised to 1, so route 0 has no alternative.
    plan.routeCount = std::max<qint64>(1, integer("routeCount"));
    plan.local = records::flag(object, "local");
    return plan;
}

PlaybackPlan PlaybackPlan::localFile(QString path)
{
    PlaybackPlan plan;
    plan.url = std::move(path);
    plan.local = true;
    return plan;
}

bool PlaybackPlan::hasAlternative() const
{
    // routeIndex counts from 0: of 3 routes, index 1 has a successor (2 < 3), index 2 has none.
    return !session.isEmpty() && routeIndex + 1 < routeCount;
}

QVariantList PlaybackPlan::qualityList() const
{
    QVariantList list;
    for (const qint64 value : qualities)
        list.append(value);
    return list;
}
