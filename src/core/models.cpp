#include "core/models.h"

#include "core/failures.h"
#include "core/record_json.h"
#include "core/source_site.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

qint64 floorDiv(qint64 value, qint64 by)
{
    const qint64 quotient = value / by;
    return (value % by != 0 && (value < 0) != (by < 0)) ? quotient - 1 : quotient;
}

int digitsValue(QStringView digits)
{
    int value = 0;
    for (const QChar c : digits)
        value = value * 10 + (c.unicode() - '0');
    return value;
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
    return fromMicrosSinceEpoch(value.toMSecsSinceEpoch() * 1000, value.timeSpec() != Qt::LocalTime);
}

std::optional<DateTime> DateTime::parse(std::string_view text, int *yearAsWritten)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
    if (text.size() > 64)
        return std::nullopt;
    const QString subject = json::toQString(text);
    const QRegularExpressionMatch match = pattern.match(subject);
    if (!match.hasMatch())
        return std::nullopt;
    const int year = match.capturedView(1).toInt();
    const int month = digitsValue(match.capturedView(2));
    const int day = digitsValue(match.capturedView(3));
    const int hour = digitsValue(match.capturedView(4));
    const int minute = digitsValue(match.capturedView(5));
    const int second = digitsValue(match.capturedView(6));
    const QDate date(year, month, day);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    qint64 fraction = 0;
    if (const QStringView digits = match.capturedView(7); !digits.isEmpty()) {
        // Microseconds; finer digits are dropped.
        for (int i = 0; i < 6; ++i)
            fraction = fraction * 10 + (i < digits.size() ? digits[i].unicode() - '0' : 0);
    }
    const QTime time(hour, minute, second);
    const bool utc = !match.capturedView(8).isEmpty();
    qint64 ms = 0;
    if (utc) {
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
        const QDateTime local(date, time, Qt::LocalTime);
        if (!local.isValid())
            return std::nullopt;
        ms = local.toMSecsSinceEpoch();
    }
    if (yearAsWritten != nullptr)
        *yearAsWritten = year;
    return fromMicrosSinceEpoch(ms * 1000 + fraction, utc);
}

DateTime DateTime::localMillennium()
{
    return fromQDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime));
}

std::string DateTime::toIsoString() const
{
    const qint64 ms = floorDiv(m_micros, 1000);
    const int micros = int(m_micros - ms * 1000);
    const QDateTime at = m_utc ? QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
                               : QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    const QDate date = at.date();
    const QTime time = at.time();
    char year[16];
    const int y = date.year();
    if (y >= 0 && y <= 9999)
        std::snprintf(year, sizeof year, "%04d", y);
    else if (y < 0 && y >= -9999)
        std::snprintf(year, sizeof year, "-%04d", -y);
    else
        std::snprintf(year, sizeof year, "%c%06d", y < 0 ? '-' : '+', y < 0 ? -y : y);
    char text[64];
    int length = std::snprintf(text, sizeof text, "%s-%02d-%02dT%02d:%02d:%02d.%03d", year, date.month(), date.day(),
                               time.hour(), time.minute(), time.second(), time.msec());
    if (micros != 0)
        length += std::snprintf(text + length, sizeof text - std::size_t(length), "%03d", micros);
    std::string result(text, std::size_t(length));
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
    return SourceSite::primaryId();
}

const QString &Drama::defaultTitle()
{
    static const QString title = QStringLiteral("短剧");
    return title;
}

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
    if (const Json *vip = json::find(object, "vip"); vip != nullptr && vip->is_boolean()) {
        if (vip->get<bool>()) {
            drama.vip = Vip::Yes;
        } else {
            // Records of this source written before the schema existed stored false for "not known".
            const Json *schema = json::find(object, "metadataSchema");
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
    Json vipFlag = vip == Vip::Unknown ? Json(nullptr) : Json(vip == Vip::Yes);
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
    if (vip == Vip::Unknown)
        return QVariant::fromValue(nullptr);
    return vip == Vip::Yes;
}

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
            records::requireObject(chapter);
            detail.episodes.append(Episode::fromJson(chapter, detail.episodes.size() + 1));
        }
    }
    detail.drama = Drama::fromJson(records::object(object, "drama"));
    detail.warning = json::text(object, "warning");
    return detail;
}

DramaDetail DramaDetail::fromJson(Json &&object)
{
    DramaDetail detail;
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
    return duration > 1 && position >= duration - 1;
}

PlaybackPlan PlaybackPlan::fromJson(const Json &object)
{
    records::requireObject(object);
    PlaybackPlan plan;
    plan.url = json::text(object, "url");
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
    return !session.isEmpty() && routeIndex + 1 < routeCount;
}

QVariantList PlaybackPlan::qualityList() const
{
    QVariantList list;
    for (const qint64 value : qualities)
        list.append(value);
    return list;
}

namespace {

DownloadJob readJob(const Json &object, Json chapter)
{
    DownloadJob job;
    job.id = json::text(object, "id");
    job.drama = Drama::fromJson(records::object(object, "drama"));
    job.episode = Episode::fromJson(std::move(chapter), records::integer(object, "index"));
    job.state = json::text(object, "state", QStringLiteral("failed"));
    job.bytes = records::integer(object, "bytes");
    job.actualQuality = records::integer(object, "actualQuality");
    job.created = records::integer(object, "created");
    job.revision = records::integer(object, "revision");
    job.progress = std::clamp(json::number(object, "progress"), 0.0, 1.0);
    job.error = json::text(object, "error");
    job.archived = records::flag(object, "archived");
    return job;
}

} // namespace

DownloadJob DownloadJob::fromJson(const Json &object)
{
    records::requireObject(object);
    return readJob(object, records::object(object, "chapter"));
}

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
            jobs.append(readJob(job, std::move(chapter)));
        }
    }
    return jobs;
}

QString DownloadJob::stateLabel() const
{
    if (state == u"queued")
        return QStringLiteral("等待下载");
    if (state == u"downloading")
        return QStringLiteral("正在下载");
    if (state == u"paused")
        return QStringLiteral("已暂停");
    if (state == u"failed")
        return QStringLiteral("下载失败");
    if (state == u"completed")
        return QStringLiteral("已下载");
    if (state == u"removing")
        return QStringLiteral("正在取消");
    return QStringLiteral("等待更新");
}

bool DownloadJob::active() const
{
    return state == u"queued" || state == u"downloading";
}

bool DownloadJob::resumable() const
{
    return state == u"paused" || state == u"failed";
}

bool DownloadJob::completed() const
{
    return state == u"completed";
}

QString DownloadJob::versionKey() const
{
    QString key = QStringLiteral("%1-%2-%3").arg(created).arg(bytes).arg(actualQuality);
    if (revision >= 1)
        key += QLatin1Char('-') + QString::number(revision);
    return key;
}

QList<Json> readJsonList(const std::optional<QString> &text)
{
    const std::string utf8 = text ? text->toStdString() : std::string("[]");
    Json value = Json::parse(utf8, nullptr, /*allow_exceptions=*/false);
    QList<Json> objects;
    if (!value.is_array())
        return objects;
    for (Json &element : value) {
        if (element.is_object())
            objects.append(std::move(element));
    }
    return objects;
}
