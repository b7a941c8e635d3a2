/*
 * Converts a watch-history entry to and from JSON under the same five keys, and tells from its
 * position whether it was watched through.
 */
#include "core/watch_entry.h"

#include "core/record_json.h"

#include <optional>

WatchEntry WatchEntry::fromJson(const Json &object)
{
    WatchEntry entry;
    entry.drama = Drama::fromJson(records::object(object, "drama"));
    entry.episode = records::integer(object, "episode");
    entry.position = json::number(object, "position");
    entry.duration = json::number(object, "duration");
    const Json *updatedAt = json::find(object, "updatedAt");
    std::optional<DateTime> at;
    if (updatedAt != nullptr)
        at = DateTime::parse(json::textForm(*updatedAt));
    // A missing or unreadable time gets a fixed date, so the entry is still kept.
    entry.updatedAt = at ? *at : DateTime::localMillennium();
    return entry;
}

Json WatchEntry::toJson() const
{
    return records::ObjectWriter(5)
        .add("drama", drama.toJson())
        .add("episode", Json(episode))
        .add("position", Json(position))
        .add("duration", Json(duration))
        .add("updatedAt", Json(updatedAt.toIsoString()))
        .take();
}

bool WatchEntry::finished() const
{
    // With a duration of 60, position 59 is finished and 58.9 is not. Without the first test an
    // unknown duration of 0 would count as finished at position 0.
    return duration > 1 && position >= duration - 1;
}
