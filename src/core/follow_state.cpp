/*
 * Reads, writes and advances the follow record of a drama as a plain value: each transition
 * changes a copy and returns it, so the caller must keep the result. Stored JSON is checked in
 * full and refused with a format error, while counts taken from drama data are clamped into the
 * range that reader accepts. Playback runs the metadata step first, so the watched decision
 * compares against an up-to-date episode count. The gap between the known count and the
 * acknowledged one, plus the unread season notices, drives the update label.
 */
#include "core/follow_state.h"

#include "core/failures.h"
#include "core/record_json.h"

#include <QStringList>

#include <algorithm>
#include <cstdint>

namespace {

[[noreturn]] void badNotice()
{
    throw FormatError(SeriesSeasonNotice::invalidMessage());
}

[[noreturn]] void badState()
{
    throw FormatError(FollowState::invalidMessage());
}

// A JSON integer (not 12.0) within low..high; none otherwise, or when missing.
std::optional<qint64> integerIn(const Json *value, qint64 low, qint64 high)
{
    if (value == nullptr || !value->is_number_integer())
        return std::nullopt;
    // Parsed non-negative integers are held unsigned, so the upper bound is tested before the
    // cast: 18446744073709551615 cast first would become -1. The cast of the high bound needs it
    // to be non-negative.
    if (value->is_number_unsigned()) {
        const std::uint64_t number = value->get<std::uint64_t>();
        if (number > std::uint64_t(high) || qint64(number) < low)
            return std::nullopt;
        return qint64(number);
    }
    const qint64 number = value->get<qint64>();
    if (number < low || number > high)
        return std::nullopt;
    return number;
}

// The returned pointer is the address of the caller's storage, so it doubles as a success flag and
// stays valid as long as that string does. On failure the storage is left as it was.
const QString *stringMember(const Json *value, QString &storage)
{
    if (value == nullptr || !value->is_string())
        return nullptr;
    storage = json::toQString(value->get_ref<const std::string &>());
    return &storage;
}

bool isUnit(const QString &unit)
{
    return unit == u"季" || unit == u"部";
}

// Pulls a count into the stored range: -5 becomes 0 and 2,000,000 becomes 1,000,000.
qint64 clampedCount(qint64 count)
{
    return std::clamp<qint64>(count, 0, kFollowMaxEpisodes);
}

} // namespace

QString followStatusName(FollowStatus status)
{
    switch (status) {
    case FollowStatus::Planned:
        return QStringLiteral("planned");
    case FollowStatus::Watching:
        return QStringLiteral("watching");
    case FollowStatus::Watched:
        return QStringLiteral("watched");
    }
    return {};
}

// Compares against followStatusName so that both directions share one spelling. The match is
// exact, case included, and a status left out of kFollowStatuses could be written but not read
// back.
std::optional<FollowStatus> followStatusFromName(QStringView name)
{
    for (const FollowStatus status : kFollowStatuses) {
        if (name == followStatusName(status))
            return status;
    }
    return std::nullopt;
}

QString followStatusLabel(FollowStatus status)
{
    switch (status) {
    case FollowStatus::Planned:
        return QStringLiteral("想看");
    case FollowStatus::Watching:
        return QStringLiteral("在看");
    case FollowStatus::Watched:
        return QStringLiteral("已看");
    }
    return {};
}

// Season notices

QString SeriesSeasonNotice::invalidMessage()
{
    return QStringLiteral("系列剧提醒无效");
}

bool SeriesSeasonNotice::isValidId(const QString &id)
{
    // The length is counted in UTF-16 units and includes the prefix.
    return id.startsWith(u"hongguo:") && id.size() <= kSeasonNoticeMaxId;
}

bool SeriesSeasonNotice::isValid() const
{
    // Trimming serves the blank test alone; the length limit applies to the title with its
    // surrounding spaces.
    return isValidId(id) && !title.trimmed().isEmpty() && title.size() <= kSeasonNoticeMaxTitle
        && season >= 1 && season <= kSeasonNoticeMaxSeason && isUnit(unit);
}

SeriesSeasonNotice SeriesSeasonNotice::fromJson(const Json &object)
{
    if (!object.is_object())
        badNotice();
    QString id;
    QString title;
    QString unit;
    const std::optional<qint64> season = integerIn(json::find(object, "season"), 1, kSeasonNoticeMaxSeason);
    const Json *read = json::find(object, "read");
    // The strings are filled as the chain runs. A failure part way throws, so half-filled values
    // are never used, and the null tests come before the optional and the pointer are
    // dereferenced.
    if (stringMember(json::find(object, "id"), id) == nullptr
        || stringMember(json::find(object, "title"), title) == nullptr
        || stringMember(json::find(object, "unit"), unit) == nullptr || !season || read == nullptr
        || !read->is_boolean())
        badNotice();
    const SeriesSeasonNotice notice{.id = std::move(id), .title = std::move(title), .season = int(*season),
                                    .unit = std::move(unit), .read = read->get<bool>()};
    // The checks above settle types and the season range; this one adds the id prefix, the
    // lengths, the blank title and the unit.
    if (!notice.isValid())
        badNotice();
    return notice;
}

Json SeriesSeasonNotice::toJson() const
{
    return records::ObjectWriter(5)
        .add("id", id)
        .add("title", title)
        .add("season", Json(season))
        .add("unit", unit)
        .add("read", Json(read))
        .take();
}

SeriesSeasonNotice SeriesSeasonNotice::markRead() const
{
    SeriesSeasonNotice copy = *this;
    copy.read = true;
    return copy;
}

// Follow states

QString FollowState::invalidMessage()
{
    return QStringLiteral("追剧状态无效");
}

FollowState FollowState::fromJson(const Json &object)
{
    if (!object.is_object())
        badState();
    FollowState state;
    if (const Json *seasons = json::find(object, "seriesSeasons"); seasons != nullptr && !seasons->is_null()) {
        // The size is tested before any entry is read, so an oversized map costs neither the
        // reservation nor the parsing of its notices.
        if (!seasons->is_object() || qsizetype(seasons->size()) > kFollowMaxSeasonNotices)
            badNotice();
        state.seriesSeasons.reserve(qsizetype(seasons->size()));
        // Member names are distinct in a JSON object, so an id equal to its name cannot occur twice.
        for (const auto &[name, value] : seasons->items()) {
            SeriesSeasonNotice notice = SeriesSeasonNotice::fromJson(value);
            if (notice.id != json::toQString(name))
                badNotice();
            state.seriesSeasons.append(std::move(notice));
        }
    }

    QString name;
    std::optional<FollowStatus> status;
    if (stringMember(json::find(object, "status"), name) != nullptr)
        status = followStatusFromName(name);
    const std::optional<qint64> known = integerIn(json::find(object, "knownEpisodes"), 0, kFollowMaxEpisodes);
    const Json *manual = json::find(object, "manuallyWatched");
    if (!status || !known || manual == nullptr || !manual->is_boolean())
        badState();
    const Json *read = json::find(object, "readEpisodes");
    if (read != nullptr && !read->is_null()) {
        // The baseline is bounded by the known count, already verified above. With 12 known
        // episodes a baseline of 13 is refused, which keeps the number of new episodes from going
        // negative.
        state.readEpisodes = integerIn(read, 0, *known);
        if (!state.readEpisodes)
            badState();
    }
    state.status = *status;
    state.knownEpisodes = *known;
    state.manuallyWatched = manual->get<bool>();
    if (state.manuallyWatched && state.status != FollowStatus::Watched)
        badState();
    return state;
}

Json FollowState::toJson() const
{
    records::ObjectWriter writer(5);
    // A missing baseline is written as null and read back as none. It must not become 0, which is
    // a real baseline and would make every known episode count as new.
    writer.add("status", followStatusName(status))
        .add("manuallyWatched", Json(manuallyWatched))
        .add("knownEpisodes", Json(knownEpisodes))
        .add("readEpisodes", readEpisodes ? Json(*readEpisodes) : Json());
    if (!seriesSeasons.isEmpty()) {
        Json notices = Json::object();
        // Each notice is keyed by its own id, the equality fromJson insists on. Notices sharing an
        // id would collapse into the last one.
        for (const SeriesSeasonNotice &notice : seriesSeasons)
            notices[json::toStd(notice.id)] = notice.toJson();
        writer.add("seriesSeasons", std::move(notices));
    }
    return writer.take();
}

FollowState FollowState::initial(const Drama &drama, const WatchEntry *watch)
{
    // The core's counts are unbounded; a state built here must pass the stored form's reader.
    FollowState state;
    state.knownEpisodes = clampedCount(drama.episodes);
    // Without episodes the baseline stays empty, so observe can set it at the first positive
    // count.
    if (state.knownEpisodes >= 1)
        state.readEpisodes = state.knownEpisodes;
    // The entry carries its own drama data, which may know more episodes: with 10 here and 12
    // there, the known count becomes 12, the baseline stays 10, and two episodes show as new.
    return watch != nullptr ? state.afterPlayback(*watch) : state;
}

FollowState FollowState::observe(const Drama &drama) const
{
    FollowState next = *this;
    // Taking the maximum first means a source that reports fewer episodes never lowers the count:
    // 10 known and 8 reported stays 10.
    next.knownEpisodes = clampedCount(std::max(knownEpisodes, drama.episodes));
    // Growth is judged after clamping, so a state already at the maximum does not fall back to
    // watching on each refresh.
    if (status == FollowStatus::Watched && !manuallyWatched && next.knownEpisodes > knownEpisodes)
        next.status = FollowStatus::Watching;
    // Episodes present at the first sighting are not news: going from 0 to 24 sets the baseline to
    // 24 and shows no update.
    if (!next.readEpisodes && next.knownEpisodes >= 1)
        next.readEpisodes = next.knownEpisodes;
    return next;
}

FollowState FollowState::afterPlayback(const WatchEntry &watch) const
{
    FollowState next = observe(watch.drama);
    // Even when the status is left alone, the counts just observed are returned, so the result can
    // differ from this state.
    if (next.manuallyWatched || watch.position <= 0)
        return next;
    // With 12 known episodes, finishing episode 12 gives watched and finishing episode 11 gives
    // watching. The test for a positive count keeps a drama of unknown length from being
    // completed.
    const bool done =
        next.knownEpisodes > 0 && watch.finished() && watch.episode >= next.knownEpisodes;
    next.status = done ? FollowStatus::Watched : FollowStatus::Watching;
    next.manuallyWatched = false;
    return next;
}

FollowState FollowState::withStatus(FollowStatus chosen) const
{
    FollowState next = *this;
    next.status = chosen;
    // Choosing planned or watching clears the flag, so later playback can move the status again;
    // the baseline is then left alone.
    next.manuallyWatched = chosen == FollowStatus::Watched;
    if (chosen == FollowStatus::Watched && knownEpisodes > 0)
        next.readEpisodes = knownEpisodes;
    return next;
}

FollowState FollowState::markRead() const
{
    FollowState next = *this;
    // With no known episodes the baseline is cleared rather than set to 0, so the first real count
    // still becomes the baseline in observe.
    next.readEpisodes = knownEpisodes >= 1 ? std::optional<qint64>(knownEpisodes) : std::nullopt;
    for (SeriesSeasonNotice &notice : next.seriesSeasons) {
        if (!notice.read)
            notice = notice.markRead();
    }
    return next;
}

FollowState FollowState::markSeriesSeasonRead(const QString &noticeId) const
{
    const auto found = std::find_if(seriesSeasons.cbegin(), seriesSeasons.cend(),
                                    [&](const SeriesSeasonNotice &notice) { return notice.id == noticeId; });
    if (found == seriesSeasons.cend() || found->read)
        return *this;
    FollowState next = *this;
    // The copy holds the notices in the same order, so the position found in this list fits it.
    // Writing detaches the copy's list and leaves this state unchanged.
    next.seriesSeasons[found - seriesSeasons.cbegin()] = found->markRead();
    return next;
}

// The pointer leads into this state's own list, so it must not outlive the state or a change to
// that list; null means no such notice.
const SeriesSeasonNotice *FollowState::seriesSeason(const QString &noticeId) const
{
    for (const SeriesSeasonNotice &notice : seriesSeasons) {
        if (notice.id == noticeId)
            return &notice;
    }
    return nullptr;
}

int FollowState::newSeasons() const
{
    return int(std::count_if(seriesSeasons.cbegin(), seriesSeasons.cend(),
                             [](const SeriesSeasonNotice &notice) { return !notice.read; }));
}

bool FollowState::hasUpdates() const
{
    // Without a baseline there is nothing to compare with, so episodes alone do not count as an
    // update.
    return (readEpisodes && knownEpisodes - *readEpisodes > 0) || newSeasons() > 0;
}

QString FollowState::updateLabel() const
{
    QStringList parts;
    // With 15 known, 12 acknowledged and one unread notice the result is "3 集更新 · 新季 1 部"; a part
    // with nothing to report is left out together with its separator.
    if (readEpisodes) {
        if (const qint64 episodes = knownEpisodes - *readEpisodes; episodes > 0)
            parts.append(QString::number(episodes) + QStringLiteral(" 集更新"));
    }
    if (const int seasons = newSeasons(); seasons > 0)
        parts.append(QStringLiteral("新季 ") + QString::number(seasons) + QStringLiteral(" 部"));
    return parts.join(QStringLiteral(" · "));
}

qsizetype resumeEpisodeIndex(const QList<Episode> &episodes, const WatchEntry *watch)
{
    if (episodes.isEmpty() || watch == nullptr)
        return 0;
    const auto number = [&](qsizetype i) { return episodes.at(i).number; };
    qsizetype own = -1;
    for (qsizetype i = 0; i < episodes.size() && own < 0; ++i) {
        if (number(i) == watch->episode)
            own = i;
    }
    // An unfinished episode is resumed only if it is still listed; otherwise the search below
    // picks a later one.
    if (own >= 0 && !watch->finished())
        return own;
    // Takes the first higher number in list order, which is the next episode when the list
    // ascends. For episodes 1, 2 and 4, finishing 2 gives index 2, and so does an entry for the
    // unlisted episode 3.
    for (qsizetype i = 0; i < episodes.size(); ++i) {
        if (number(i) > watch->episode)
            return i;
    }
    // Nothing comes later: a finished final episode is offered again, and an entry beyond the list
    // falls to its last item.
    return own >= 0 ? own : episodes.size() - 1;
}
