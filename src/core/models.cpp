/*
 * Turns JSON into value types for dramas, episodes, watch history, playback plans and download
 * jobs, and writes dramas and watch entries back. The readers go through the json and records
 * helpers and leave nested records to their own type, so a download job builds its drama and its
 * episode on the way. Records are then changed by copying: copyWith() applies the changes that are
 * set, and Drama::merge() combines an older and a newer record of one drama. Times are
 * microseconds since the epoch plus a flag that chooses between UTC and local time when they are
 * written.
 */
#include "core/models.h"

#include "core/failures.h"
#include "core/record_json.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Rounds down where C++ division cuts toward zero: -1 by 1000 gives -1, not 0. This keeps the
// remainder that toIsoString() prints between 0 and 999 for moments before 1970. `by` must not be
// zero.
qint64 floorDiv(qint64 value, qint64 by)
{
    const qint64 quotient = value / by;
    return (value % by != 0 && (value < 0) != (by < 0)) ? quotient - 1 : quotient;
}

// An empty view gives 0, which is how parts left out of a time, such as its seconds, become zero.
// There is no check for other characters or for overflow, so pass only short groups that the
// pattern has matched as digits.
int digitsValue(QStringView digits)
{
    int value = 0;
    for (const QChar c : digits)
        value = value * 10 + (c.unicode() - '0');
    return value;
}

// An unset change leaves the field alone, while one set to an empty text overwrites it. That is
// how copyWith() can clear a field.
template<typename T>
void apply(T &field, const std::optional<T> &change)
{
    if (change)
        field = *change;
}

} // namespace

DateTime DateTime::fromMicrosSinceEpoch(qint64 micros, bool utc)
{
    DateTime value;
    value.m_micros = micros;
    value.m_utc = utc;
    return value;
}

DateTime DateTime::fromQDateTime(const QDateTime &value)
{
    // QDateTime counts milliseconds, so the last three digits of the microseconds are zero here.
    // Any time that is not local, one with a fixed offset included, is marked as UTC: the moment
    // is kept, its offset is not.
    return fromMicrosSinceEpoch(value.toMSecsSinceEpoch() * 1000, value.timeSpec() != Qt::LocalTime);
}

std::optional<DateTime> DateTime::parse(std::string_view text, int *yearAsWritten)
{
    // Groups 1 to 3 are the date, 4 to 6 the time, 7 the fraction, 8 the whole zone suffix, and 9
    // to 11 the suffix's sign, hours and minutes. The separators are optional, so 20240102T0304 is
    // read like 2024-01-02 03:04. A zone can only follow a time.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
    // Bounds the work before converting and matching, since the fraction group takes a run of
    // digits of any length.
    if (text.size() > 64)
        return std::nullopt;
    const QString subject = json::toQString(text);
    const QRegularExpressionMatch match = pattern.match(subject);
    if (!match.hasMatch())
        return std::nullopt;
    // The year may carry a sign, which toInt() understands and digitsValue() does not.
    const int year = match.capturedView(1).toInt();
    const int month = digitsValue(match.capturedView(2));
    const int day = digitsValue(match.capturedView(3));
    const int hour = digitsValue(match.capturedView(4));
    const int minute = digitsValue(match.capturedView(5));
    const int second = digitsValue(match.capturedView(6));
    // QDate refuses days the calendar lacks, such as 2023-02-29, and also the year 0.
    const QDate date(year, month, day);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    qint64 fraction = 0;
    // Short fractions are padded on the right: .5 gives 500000, and .1234567 gives 123456.
    if (const QStringView digits = match.capturedView(7); !digits.isEmpty()) {
        // Microseconds; finer digits are dropped.
        for (int i = 0; i < 6; ++i)
            fraction = fraction * 10 + (i < digits.size() ? digits[i].unicode() - '0' : 0);
    }
    const QTime time(hour, minute, second);
    const bool utc = !match.capturedView(8).isEmpty();
    qint64 ms = 0;
    if (utc) {
        // The offset is subtracted to reach UTC: 10:00+08:00 has 480 minutes and becomes 02:00,
        // 10:00-05:30 has -330 and becomes 15:30. A plain Z leaves it at 0.
        qint64 offsetMinutes = 0;
        if (!match.capturedView(9).isEmpty()) {
            const int offsetHours = digitsValue(match.capturedView(10));
            const int offsetMins = digitsValue(match.capturedView(11));
            if (offsetHours > 23 || offsetMins > 59)
                return std::nullopt;
            offsetMinutes = (offsetHours * 60 + offsetMins) * (match.capturedView(9) == u"-" ? -1 : 1);
        }
        ms = QDateTime(date, time, QTimeZone::utc()).toMSecsSinceEpoch() - offsetMinutes * 60000;
    } else {
        // Without a zone suffix the text means local time, so the same text gives different
        // moments under different system time zones.
        const QDateTime local(date, time, Qt::LocalTime);
        if (!local.isValid())
            return std::nullopt;
        ms = local.toMSecsSinceEpoch();
    }
    // Set only on success. It can differ from the year of the stored moment:
    // 2024-01-01T00:00+08:00 falls in 2023 in UTC, yet 2024 is reported.
    if (yearAsWritten != nullptr)
        *yearAsWritten = year;
    // The time above was built without milliseconds, so `ms` holds whole seconds and adding the
    // fraction counts nothing twice, before 1970 as well.
    return fromMicrosSinceEpoch(ms * 1000 + fraction, utc);
}

// Worked out on each call, because local midnight depends on the system time zone.
// WatchEntry::fromJson() falls back to it when it cannot read a time.
DateTime DateTime::localMillennium()
{
    return fromQDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime));
}

std::string DateTime::toIsoString() const
{
    // Splits off the part below a millisecond, rounding down. For -1 microsecond, `ms` is -1 and
    // `micros` 999, which prints in UTC as 23:59:59.999999 on the last day of 1969.
    const qint64 ms = floorDiv(m_micros, 1000);
    const int micros = int(m_micros - ms * 1000);
    const QDateTime at = m_utc ? QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
                               : QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    const QDate date = at.date();
    const QTime time = at.time();
    char year[16];
    const int y = date.year();
    // Years that do not fit four digits get a sign and six digits, so 12024 becomes +012024, a
    // form that parse() accepts.
    if (y >= 0 && y <= 9999)
        std::snprintf(year, sizeof year, "%04d", y);
    else if (y < 0 && y >= -9999)
        std::snprintf(year, sizeof year, "-%04d", -y);
    else
        std::snprintf(year, sizeof year, "%c%06d", y < 0 ? '-' : '+', y < 0 ? -y : y);
    char text[64];
    int length = std::snprintf(text, sizeof text, "%s-%02d-%02dT%02d:%02d:%02d.%03d", year, date.month(), date.day(),
                               time.hour(), time.minute(), time.second(), time.msec());
    // The fraction has three digits for a whole millisecond and six otherwise, as in .250 and
    // .250125.
    if (micros != 0)
        length += std::snprintf(text + length, sizeof text - std::size_t(length), "%03d", micros);
    std::string result(text, std::size_t(length));
    // The suffix carries the UTC flag through storage: text without it is read back as local time.
    if (m_utc)
        result += 'Z';
    return result;
}

QDateTime DateTime::toQDateTime() const
{
    const qint64 ms = floorDiv(m_micros, 1000);
    return m_utc ? QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()) : QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
}

const QString &Drama::defaultSource()
{
    static const QString source = QStringLiteral("hongguo");
    return source;
}

const QString &Drama::defaultTitle()
{
    static const QString title = QStringLiteral("短剧");
    return title;
}

// The match is exact, spacing and letter case included, which is why forms with and without a
// space are both listed. merge() uses it to decide which category to keep.
bool Drama::isGenericCategory(const QString &category)
{
    static const QStringList generic{
        QStringLiteral("短剧"),   QStringLiteral("真人剧"), QStringLiteral("漫剧"),
        QStringLiteral("AI剧"),   QStringLiteral("AI 剧"),  QStringLiteral("AI短剧"),
        QStringLiteral("AI 短剧"), QStringLiteral("AI漫剧"), QStringLiteral("AI 漫剧"),
    };
    return generic.contains(category);
}

Drama::Drama() : m_source(defaultSource()), m_title(defaultTitle()) {}

Drama Drama::fromJson(const Json &object)
{
    records::requireObject(object);
    Drama drama;
    drama.m_id = json::text(object, "id");
    drama.m_source = json::text(object, "source", defaultSource());
    drama.m_sourceId = json::text(object, "sourceId");
    drama.m_title = json::text(object, "title", defaultTitle());
    drama.m_description = json::text(object, "description");
    drama.m_cover = json::text(object, "cover");
    drama.m_episodes = records::integer(object, "episodes");
    drama.m_category = json::text(object, "category");
    // Taken in text form because the value may be a number or a string: 12000 and "12000" read the
    // same, where json::text() would raise FormatError for the number. The views below are read
    // the same way.
    if (const Json *heat = json::find(object, "heat"); heat != nullptr && !heat->is_null())
        drama.m_heat = json::toQString(json::textForm(*heat));
    if (const Json *views = json::find(object, "views"); views != nullptr && !views->is_null())
        drama.m_views = json::toQString(json::textForm(*views));
    drama.m_onlineDate = json::text(object, "onlineDate");
    // An element that is not a string is skipped and does not fail the record.
    if (const Json *tags = records::list(object, "tags")) {
        drama.m_tags.reserve(qsizetype(tags->size()));
        for (const Json &tag : *tags) {
            if (tag.is_string())
                drama.m_tags.append(json::toQString(tag.get_ref<const std::string &>()));
        }
    }
    drama.m_releaseStatus = json::text(object, "releaseStatus");
    // A missing, null or non-boolean value leaves the field as constructed.
    if (const Json *vip = json::find(object, "vip"); vip != nullptr && vip->is_boolean()) {
        if (vip->get<bool>()) {
            drama.m_vip = Vip::Yes;
        } else {
            // Records of this source written before the schema existed stored false for "not known".
            const Json *schema = json::find(object, "metadataSchema");
            // Reading such a false as Unknown lets merge() keep an older known value. toJson()
            // writes schema 1, so a false written from here on reads back as No.
            const bool legacy = drama.m_source == u"huangdou" && (schema == nullptr || json::intValue(*schema) < 1);
            drama.m_vip = legacy ? Vip::Unknown : Vip::No;
        }
    }
    return drama;
}

Json Drama::toJson() const
{
    Json::array_t tags;
    tags.reserve(std::size_t(m_tags.size()));
    for (const QString &tag : m_tags)
        tags.emplace_back(json::toStd(tag));
    // Unknown is written as null, which fromJson() passes over, so it is not mistaken for a No.
    Json vip = m_vip == Vip::Unknown ? Json(nullptr) : Json(m_vip == Vip::Yes);
    return records::ObjectWriter(15)
        .add("metadataSchema", Json(1))
        .add("id", m_id)
        .add("source", m_source)
        .add("sourceId", m_sourceId)
        .add("title", m_title)
        .add("description", m_description)
        .add("cover", m_cover)
        .add("episodes", Json(m_episodes))
        .add("category", m_category)
        .add("vip", std::move(vip))
        .add("heat", m_heat)
        .add("views", m_views)
        .add("onlineDate", m_onlineDate)
        .add("tags", Json(std::move(tags)))
        .add("releaseStatus", m_releaseStatus)
        .take();
}

// `this` is the older record. The newer one wins, and the older fills in where the newer has
// nothing useful to say. Records with different ids are not mixed: the newer is returned as it is.
Drama Drama::merge(const Drama &newer) const
{
    if (m_id != newer.m_id)
        return newer;
    Drama merged = newer;
    const auto keepWhenEmpty = [](QString &field, const QString &older) {
        if (field.isEmpty())
            field = older;
    };
    // An empty text does not erase a known one, so a field cannot be cleared by merging; use
    // copyWith() for that.
    keepWhenEmpty(merged.m_source, m_source);
    keepWhenEmpty(merged.m_sourceId, m_sourceId);
    keepWhenEmpty(merged.m_description, m_description);
    keepWhenEmpty(merged.m_cover, m_cover);
    keepWhenEmpty(merged.m_heat, m_heat);
    keepWhenEmpty(merged.m_views, m_views);
    keepWhenEmpty(merged.m_onlineDate, m_onlineDate);
    // fromJson() puts the default title in when the member is missing, so here it counts as no
    // title.
    if (merged.m_title.isEmpty() || merged.m_title == defaultTitle())
        merged.m_title = m_title;
    // A count of 0, as read from a record without one, must not replace a known count.
    if (merged.m_episodes < 1)
        merged.m_episodes = m_episodes;
    if (merged.m_vip == Vip::Unknown)
        merged.m_vip = m_vip;
    if (merged.m_tags.isEmpty())
        merged.m_tags = m_tags;
    // The literal "unknown" gives way to the older status just as an empty one does.
    if (merged.m_releaseStatus.isEmpty() || merged.m_releaseStatus == u"unknown")
        merged.m_releaseStatus = m_releaseStatus;
    // A specific category survives a later generic one.
    if (merged.m_category.isEmpty()
        || (isGenericCategory(merged.m_category) && !m_category.isEmpty() && !isGenericCategory(m_category)))
        merged.m_category = m_category;
    return merged;
}

Drama Drama::copyWith(const Changes &changes) const
{
    Drama copy = *this;
    apply(copy.m_id, changes.id);
    apply(copy.m_source, changes.source);
    apply(copy.m_sourceId, changes.sourceId);
    apply(copy.m_title, changes.title);
    apply(copy.m_description, changes.description);
    apply(copy.m_cover, changes.cover);
    apply(copy.m_episodes, changes.episodes);
    apply(copy.m_category, changes.category);
    apply(copy.m_vip, changes.vip);
    apply(copy.m_heat, changes.heat);
    apply(copy.m_views, changes.views);
    apply(copy.m_onlineDate, changes.onlineDate);
    apply(copy.m_tags, changes.tags);
    apply(copy.m_releaseStatus, changes.releaseStatus);
    return copy;
}

// An unknown flag becomes a null value, which QML can tell apart from false.
QVariant Drama::vipValue() const
{
    if (m_vip == Vip::Unknown)
        return QVariant::fromValue(nullptr);
    return m_vip == Vip::Yes;
}

Episode::Episode(Json chapter, qint64 position) : m_chapter(std::move(chapter))
{
    // Read from the member, since the parameter has been moved from by now.
    m_id = json::text(m_chapter, "id");
    m_title = json::text(m_chapter, "title", QStringLiteral("第%1集").arg(position));
    const qint64 number = records::integer(m_chapter, "currentEpisode");
    // A chapter without a positive currentEpisode is numbered by its position: at position 7 it is
    // number 7, and without a title it is called 第7集.
    m_number = number > 0 ? number : position;
    m_vip = records::flag(m_chapter, "vip");
}

DramaDetail::DramaDetail(Drama drama, QList<Episode> episodes, QString warning)
    : m_drama(std::move(drama)), m_episodes(std::move(episodes)), m_warning(std::move(warning))
{
}

DramaDetail DramaDetail::fromJson(const Json &object)
{
    QList<Episode> episodes;
    if (const Json *chapters = records::list(object, "chapters")) {
        episodes.reserve(qsizetype(chapters->size()));
        for (const Json &chapter : *chapters) {
            records::requireObject(chapter);
            // The size before the append plus one, so positions run from 1.
            episodes.append(Episode(chapter, episodes.size() + 1));
        }
    }
    return DramaDetail(Drama::fromJson(records::object(object, "drama")), std::move(episodes),
                       json::text(object, "warning"));
}

// For a caller that gives up `object`: each chapter is moved into its episode instead of being
// copied, so the chapters must not be read from `object` afterwards. The drama and the warning are
// separate members and can still be read after the moves.
DramaDetail DramaDetail::fromJson(Json &&object)
{
    QList<Episode> episodes;
    // Tested first because operator[] on a missing key would add a null member.
    if (records::list(object, "chapters") != nullptr) {
        Json &chapters = object["chapters"];
        episodes.reserve(qsizetype(chapters.size()));
        for (Json &chapter : chapters) {
            records::requireObject(chapter);
            episodes.append(Episode(std::move(chapter), episodes.size() + 1));
        }
    }
    return DramaDetail(Drama::fromJson(records::object(object, "drama")), std::move(episodes),
                       json::text(object, "warning"));
}

DramaDetail DramaDetail::copyWith(const Changes &changes) const
{
    DramaDetail copy = *this;
    apply(copy.m_drama, changes.drama);
    apply(copy.m_episodes, changes.episodes);
    apply(copy.m_warning, changes.warning);
    return copy;
}

QVariantList DramaDetail::episodeList() const
{
    return toVariantList(m_episodes);
}

WatchEntry::WatchEntry(Drama drama, qint64 episode, double position, double duration, DateTime updatedAt)
    : m_drama(std::move(drama)), m_episode(episode), m_position(position), m_duration(duration),
      m_updatedAt(updatedAt)
{
}

WatchEntry WatchEntry::fromJson(const Json &object)
{
    WatchEntry entry;
    entry.m_drama = Drama::fromJson(records::object(object, "drama"));
    entry.m_episode = records::integer(object, "episode");
    entry.m_position = json::number(object, "position");
    entry.m_duration = json::number(object, "duration");
    const Json *updatedAt = json::find(object, "updatedAt");
    std::optional<DateTime> at;
    // A null has the text form "null", which parse() refuses, so it ends in the same fallback as a
    // missing or malformed time.
    if (updatedAt != nullptr)
        at = DateTime::parse(json::textForm(*updatedAt));
    entry.m_updatedAt = at ? *at : DateTime::localMillennium();
    return entry;
}

Json WatchEntry::toJson() const
{
    return records::ObjectWriter(5)
        .add("drama", m_drama.toJson())
        .add("episode", Json(m_episode))
        .add("position", Json(m_position))
        .add("duration", Json(m_duration))
        .add("updatedAt", Json(m_updatedAt.toIsoString()))
        .take();
}

WatchEntry WatchEntry::copyWith(const Changes &changes) const
{
    WatchEntry copy = *this;
    apply(copy.m_drama, changes.drama);
    apply(copy.m_episode, changes.episode);
    apply(copy.m_position, changes.position);
    apply(copy.m_duration, changes.duration);
    apply(copy.m_updatedAt, changes.updatedAt);
    return copy;
}

// Reaching the last second counts as finished: with a duration of 90, position 89 is enough. A
// duration of 1 or less gives false; otherwise an entry with duration 0 would count as finished at
// position 0.
bool WatchEntry::finished() const
{
    return m_duration > 1 && m_position >= m_duration - 1;
}

PlaybackPlan PlaybackPlan::fromJson(const Json &object)
{
    records::requireObject(object);
    PlaybackPlan plan;
    plan.m_url = json::text(object, "url");
    if (const Json *headers = json::find(object, "headers"); headers != nullptr && !headers->is_null()) {
        records::requireObject(*headers);
        plan.m_headers.reserve(qsizetype(headers->size()));
        // Headers are appended in the order of the JSON members, and a value that is not a string
        // is taken in its text form, so the number 5 becomes "5".
        for (const auto &[name, value] : headers->items())
            plan.m_headers.append({json::toQString(name), json::toQString(json::textForm(value))});
    }
    plan.m_decryptionKey = json::text(object, "decryptionKey");
    const auto integer = [&object](std::string_view key) { return records::integer(object, key); };
    plan.m_quality = integer("quality");
    // Duplicates are dropped and the rest sorted from highest to lowest: 720, 1080, 720 becomes
    // 1080, 720.
    if (const Json *qualities = records::list(object, "qualities")) {
        for (const Json &quality : *qualities) {
            const qint64 value = json::intValue(quality);
            if (!plan.m_qualities.contains(value))
                plan.m_qualities.append(value);
        }
        std::sort(plan.m_qualities.begin(), plan.m_qualities.end(), std::greater<>());
    }
    plan.m_session = json::text(object, "session");
    plan.m_danmakuId = json::text(object, "danmakuId");
    plan.m_prefetchedBytes = integer("prefetchedBytes");
    plan.m_expiresAt = integer("expiresAt");
    plan.m_routeIndex = integer("routeIndex");
    // A plan that names no routes still has one, the route it describes itself.
    plan.m_routeCount = std::max<qint64>(1, integer("routeCount"));
    plan.m_local = records::flag(object, "local");
    return plan;
}

// The path is stored as given, with no file: prefix; the local flag is what marks it as a path.
PlaybackPlan PlaybackPlan::localFile(QString path)
{
    PlaybackPlan plan;
    plan.m_url = std::move(path);
    plan.m_local = true;
    return plan;
}

PlaybackPlan PlaybackPlan::copyWith(const Changes &changes) const
{
    PlaybackPlan copy = *this;
    apply(copy.m_url, changes.url);
    apply(copy.m_headers, changes.headers);
    apply(copy.m_decryptionKey, changes.decryptionKey);
    apply(copy.m_quality, changes.quality);
    apply(copy.m_qualities, changes.qualities);
    apply(copy.m_session, changes.session);
    apply(copy.m_danmakuId, changes.danmakuId);
    apply(copy.m_prefetchedBytes, changes.prefetchedBytes);
    apply(copy.m_expiresAt, changes.expiresAt);
    apply(copy.m_routeIndex, changes.routeIndex);
    apply(copy.m_routeCount, changes.routeCount);
    apply(copy.m_local, changes.local);
    return copy;
}

// Routes count from 0: with three of them, index 1 still has one to move on to and index 2 has
// none. Without a session the answer is no, whatever the counts.
bool PlaybackPlan::hasAlternative() const
{
    return !m_session.isEmpty() && m_routeIndex + 1 < m_routeCount;
}

QVariantList PlaybackPlan::qualityList() const
{
    QVariantList list;
    for (const qint64 quality : m_qualities)
        list.append(quality);
    return list;
}

// The chapter comes as its own argument so that callers can either copy it or move it out first.
// For that reason `object` is not asked for its chapter here.
DownloadJob DownloadJob::read(const Json &object, Json chapter)
{
    DownloadJob job;
    job.m_id = json::text(object, "id");
    job.m_drama = Drama::fromJson(records::object(object, "drama"));
    // The index becomes the episode's number and title where the chapter has none of its own.
    job.m_episode = Episode(std::move(chapter), records::integer(object, "index"));
    // A job stored without a state reads as failed, which makes it resumable().
    job.m_state = json::text(object, "state", QStringLiteral("failed"));
    job.m_bytes = records::integer(object, "bytes");
    job.m_actualQuality = records::integer(object, "actualQuality");
    job.m_created = records::integer(object, "created");
    job.m_revision = records::integer(object, "revision");
    // Keeps the progress between 0 and 1, so a stored 1.2 becomes 1.
    job.m_progress = std::clamp(json::number(object, "progress"), 0.0, 1.0);
    job.m_error = json::text(object, "error");
    job.m_archived = records::flag(object, "archived");
    return job;
}

DownloadJob DownloadJob::fromJson(const Json &object)
{
    records::requireObject(object);
    return read(object, records::object(object, "chapter"));
}

// Elements that are not objects are skipped, but an object with a member of the wrong type, such
// as a number as id, raises FormatError and fails the whole list.
QList<DownloadJob> DownloadJob::listFromJson(const Json &data)
{
    QList<DownloadJob> jobs;
    if (const Json *list = records::list(data, "jobs")) {
        jobs.reserve(qsizetype(list->size()));
        for (const Json &job : *list) {
            if (job.is_object())
                jobs.append(fromJson(job));
        }
    }
    return jobs;
}

// Selects the same jobs as the copying overload, but moves each chapter into its job. The caller
// must not read the chapters from `data` afterwards.
QList<DownloadJob> DownloadJob::listFromJson(Json &&data)
{
    QList<DownloadJob> jobs;
    if (records::list(data, "jobs") != nullptr) {
        Json &list = data["jobs"];
        jobs.reserve(qsizetype(list.size()));
        for (Json &job : list) {
            if (!job.is_object())
                continue;
            // Checked before it is taken, so that a malformed job fails as it would when copied.
            (void)records::object(job, "chapter");
            Json chapter = std::move(job["chapter"]);
            jobs.append(read(job, std::move(chapter)));
        }
    }
    return jobs;
}

// Only what changes while a job runs can be set; members such as the revision and the actual
// quality carry over.
DownloadJob DownloadJob::copyWith(const Changes &changes) const
{
    DownloadJob copy = *this;
    apply(copy.m_state, changes.state);
    apply(copy.m_error, changes.error);
    apply(copy.m_bytes, changes.bytes);
    apply(copy.m_progress, changes.progress);
    apply(copy.m_archived, changes.archived);
    return copy;
}

// A state not listed here still gets a label, the last one, so the user does not see an empty
// text.
QString DownloadJob::stateLabel() const
{
    if (m_state == u"queued")
        return QStringLiteral("等待下载");
    if (m_state == u"downloading")
        return QStringLiteral("正在下载");
    if (m_state == u"paused")
        return QStringLiteral("已暂停");
    if (m_state == u"failed")
        return QStringLiteral("下载失败");
    if (m_state == u"completed")
        return QStringLiteral("已下载");
    if (m_state == u"removing")
        return QStringLiteral("正在取消");
    return QStringLiteral("等待更新");
}

// A job being removed is neither active, resumable nor completed.
bool DownloadJob::active() const
{
    return m_state == u"queued" || m_state == u"downloading";
}

bool DownloadJob::resumable() const
{
    return m_state == u"paused" || m_state == u"failed";
}

bool DownloadJob::completed() const
{
    return m_state == u"completed";
}

// Joins the values that tell one downloaded version from another: created 100, 2048 bytes and
// quality 720 give 100-2048-720, and revision 2 makes it 100-2048-720-2. A revision below 1 is
// left out.
QString DownloadJob::versionKey() const
{
    QString key = QStringLiteral("%1-%2-%3").arg(m_created).arg(m_bytes).arg(m_actualQuality);
    if (m_revision >= 1)
        key += QLatin1Char('-') + QString::number(m_revision);
    return key;
}

// Does not raise on bad text: missing, malformed or non-array text gives an empty list, and
// elements that are not objects are dropped.
QList<Json> readJsonList(const std::optional<QString> &text)
{
    const std::string utf8 = text ? text->toStdString() : std::string("[]");
    Json value = json::tryParse(utf8);
    QList<Json> objects;
    // Covers a failed parse too, since a discarded value is not an array.
    if (!value.is_array())
        return objects;
    for (Json &element : value) {
        if (element.is_object())
            objects.append(std::move(element));
    }
    return objects;
}
