#include "core/follow_state.h"

#include "core/failures.h"
#include "core/record_json.h"

#include <QStringList>

#include <algorithm>
#include <cstdint>

namespace {

[[noreturn]] void _badNotice()
{
    throw FormatError(SeriesSeasonNotice::invalidMessage());
}

[[noreturn]] void _badState()
{
    throw FormatError(FollowState::invalidMessage());
}

// A JSON integer (not 12.0) within low..high; none otherwise, or when missing.
std::optional<qint64> _integerIn(const Json *value, qint64 low, qint64 high)
{
    if (value == nullptr || !value->is_number_integer())
        return std::nullopt;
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

const QString *_string(const Json *value, QString &storage)
{
    if (value == nullptr || !value->is_string())
        return nullptr;
    storage = json::toQString(value->get_ref<const std::string &>());
    return &storage;
}

bool _isUnit(const QString &unit)
{
    return unit == u"季" || unit == u"部";
}

qint64 _clampedCount(qint64 count)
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

SeriesSeasonNotice::SeriesSeasonNotice(QString id, QString title, int season, QString unit, bool read)
    : m_id(std::move(id))
    , m_title(std::move(title))
    , m_season(season)
    , m_unit(std::move(unit))
    , m_read(read)
{
}

QString SeriesSeasonNotice::invalidMessage()
{
    return QStringLiteral("系列剧提醒无效");
}

bool SeriesSeasonNotice::isValidId(const QString &id)
{
    return id.startsWith(u"hongguo:") && id.size() <= kSeasonNoticeMaxId;
}

bool SeriesSeasonNotice::isValid() const
{
    return isValidId(m_id) && !m_title.trimmed().isEmpty() && m_title.size() <= kSeasonNoticeMaxTitle
        && m_season >= 1 && m_season <= kSeasonNoticeMaxSeason && _isUnit(m_unit);
}

SeriesSeasonNotice SeriesSeasonNotice::fromJson(const Json &object)
{
    if (!object.is_object())
        _badNotice();
    QString id;
    QString title;
    QString unit;
    const std::optional<qint64> season = _integerIn(json::find(object, "season"), 1, kSeasonNoticeMaxSeason);
    const Json *read = json::find(object, "read");
    if (_string(json::find(object, "id"), id) == nullptr || _string(json::find(object, "title"), title) == nullptr
        || _string(json::find(object, "unit"), unit) == nullptr || !season || read == nullptr
        || !read->is_boolean())
        _badNotice();
    SeriesSeasonNotice notice(std::move(id), std::move(title), int(*season), std::move(unit), read->get<bool>());
    if (!notice.isValid())
        _badNotice();
    return notice;
}

Json SeriesSeasonNotice::toJson() const
{
    return records::ObjectWriter(5)
        .add("id", m_id)
        .add("title", m_title)
        .add("season", Json(m_season))
        .add("unit", m_unit)
        .add("read", Json(m_read))
        .take();
}

SeriesSeasonNotice SeriesSeasonNotice::markRead() const
{
    SeriesSeasonNotice copy = *this;
    copy.m_read = true;
    return copy;
}

// Follow states

FollowState::FollowState(FollowStatus status, bool manuallyWatched, qint64 knownEpisodes,
                         std::optional<qint64> readEpisodes, SeriesSeasons seriesSeasons)
    : m_status(status)
    , m_manuallyWatched(manuallyWatched)
    , m_knownEpisodes(knownEpisodes)
    , m_readEpisodes(readEpisodes)
    , m_seriesSeasons(std::move(seriesSeasons))
{
}

QString FollowState::invalidMessage()
{
    return QStringLiteral("追剧状态无效");
}

FollowState FollowState::fromJson(const Json &object)
{
    if (!object.is_object())
        _badState();
    FollowState state;
    if (const Json *seasons = json::find(object, "seriesSeasons"); seasons != nullptr && !seasons->is_null()) {
        if (!seasons->is_object() || qsizetype(seasons->size()) > kFollowMaxSeasonNotices)
            _badNotice();
        state.m_seriesSeasons.reserve(qsizetype(seasons->size()));
        // Member names are distinct in a JSON object, so an id equal to its name cannot occur twice.
        for (const auto &[name, value] : seasons->items()) {
            SeriesSeasonNotice notice = SeriesSeasonNotice::fromJson(value);
            if (notice.id() != json::toQString(name))
                _badNotice();
            state.m_seriesSeasons.append(std::move(notice));
        }
    }

    QString name;
    std::optional<FollowStatus> status;
    if (_string(json::find(object, "status"), name) != nullptr)
        status = followStatusFromName(name);
    const std::optional<qint64> known = _integerIn(json::find(object, "knownEpisodes"), 0, kFollowMaxEpisodes);
    const Json *manual = json::find(object, "manuallyWatched");
    if (!status || !known || manual == nullptr || !manual->is_boolean())
        _badState();
    const Json *read = json::find(object, "readEpisodes");
    if (read != nullptr && !read->is_null()) {
        state.m_readEpisodes = _integerIn(read, 0, *known);
        if (!state.m_readEpisodes)
            _badState();
    }
    state.m_status = *status;
    state.m_knownEpisodes = *known;
    state.m_manuallyWatched = manual->get<bool>();
    if (state.m_manuallyWatched && state.m_status != FollowStatus::Watched)
        _badState();
    return state;
}

Json FollowState::toJson() const
{
    records::ObjectWriter writer(5);
    writer.add("status", followStatusName(m_status))
        .add("manuallyWatched", Json(m_manuallyWatched))
        .add("knownEpisodes", Json(m_knownEpisodes))
        .add("readEpisodes", m_readEpisodes ? Json(*m_readEpisodes) : Json());
    if (!m_seriesSeasons.isEmpty()) {
        Json notices = Json::object();
        for (const SeriesSeasonNotice &notice : m_seriesSeasons)
            notices[json::toStd(notice.id())] = notice.toJson();
        writer.add("seriesSeasons", std::move(notices));
    }
    return writer.take();
}

FollowState FollowState::initial(const Drama &drama, const WatchEntry *watch)
{
    // The core's counts are unbounded; a state built here must pass the stored form's reader.
    FollowState state;
    state.m_knownEpisodes = _clampedCount(drama.episodes);
    if (state.m_knownEpisodes >= 1)
        state.m_readEpisodes = state.m_knownEpisodes;
    return watch != nullptr ? state.afterPlayback(*watch) : state;
}

FollowState FollowState::observe(const Drama &drama) const
{
    FollowState next = *this;
    next.m_knownEpisodes = _clampedCount(std::max(m_knownEpisodes, drama.episodes));
    if (m_status == FollowStatus::Watched && !m_manuallyWatched && next.m_knownEpisodes > m_knownEpisodes)
        next.m_status = FollowStatus::Watching;
    if (!next.m_readEpisodes && next.m_knownEpisodes >= 1)
        next.m_readEpisodes = next.m_knownEpisodes;
    return next;
}

FollowState FollowState::afterPlayback(const WatchEntry &watch) const
{
    FollowState next = observe(watch.drama);
    if (next.m_manuallyWatched || watch.position <= 0)
        return next;
    const bool done =
        next.m_knownEpisodes > 0 && watch.finished() && watch.episode >= next.m_knownEpisodes;
    next.m_status = done ? FollowStatus::Watched : FollowStatus::Watching;
    next.m_manuallyWatched = false;
    return next;
}

FollowState FollowState::withStatus(FollowStatus status) const
{
    FollowState next = *this;
    next.m_status = status;
    next.m_manuallyWatched = status == FollowStatus::Watched;
    if (status == FollowStatus::Watched && m_knownEpisodes > 0)
        next.m_readEpisodes = m_knownEpisodes;
    return next;
}

FollowState FollowState::markRead() const
{
    FollowState next = *this;
    next.m_readEpisodes = m_knownEpisodes >= 1 ? std::optional<qint64>(m_knownEpisodes) : std::nullopt;
    for (SeriesSeasonNotice &notice : next.m_seriesSeasons) {
        if (!notice.read())
            notice = notice.markRead();
    }
    return next;
}

FollowState FollowState::markSeriesSeasonRead(const QString &noticeId) const
{
    const auto found = std::find_if(m_seriesSeasons.cbegin(), m_seriesSeasons.cend(),
                                    [&](const SeriesSeasonNotice &notice) { return notice.id() == noticeId; });
    if (found == m_seriesSeasons.cend() || found->read())
        return *this;
    FollowState next = *this;
    next.m_seriesSeasons[found - m_seriesSeasons.cbegin()] = found->markRead();
    return next;
}

FollowState FollowState::copyWith(SeriesSeasons seriesSeasons) const
{
    FollowState next = *this;
    next.m_seriesSeasons = std::move(seriesSeasons);
    return next;
}

const SeriesSeasonNotice *FollowState::seriesSeason(const QString &noticeId) const
{
    for (const SeriesSeasonNotice &notice : m_seriesSeasons) {
        if (notice.id() == noticeId)
            return &notice;
    }
    return nullptr;
}

int FollowState::newSeasons() const
{
    return int(std::count_if(m_seriesSeasons.cbegin(), m_seriesSeasons.cend(),
                             [](const SeriesSeasonNotice &notice) { return !notice.read(); }));
}

bool FollowState::hasUpdates() const
{
    return (m_readEpisodes && m_knownEpisodes - *m_readEpisodes > 0) || newSeasons() > 0;
}

QString FollowState::updateLabel() const
{
    QStringList parts;
    if (m_readEpisodes) {
        if (const qint64 episodes = m_knownEpisodes - *m_readEpisodes; episodes > 0)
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
    if (own >= 0 && !watch->finished())
        return own;
    for (qsizetype i = 0; i < episodes.size(); ++i) {
        if (number(i) > watch->episode)
            return i;
    }
    return own >= 0 ? own : episodes.size() - 1;
}
