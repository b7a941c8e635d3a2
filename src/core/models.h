#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <compare>
#include <optional>
#include <string_view>
#include <utility>

// A point in time to the microsecond, in UTC or in local time, as ISO-8601 text carries it. QDateTime stops at
// milliseconds, and a stored time must come back with the microseconds it was written with.
class DateTime
{
public:
    // The epoch, in UTC.
    DateTime() = default;

    [[nodiscard]] static DateTime fromMicrosSinceEpoch(qint64 micros, bool utc);
    // UTC for a UTC or offset time, local otherwise.
    [[nodiscard]] static DateTime fromQDateTime(const QDateTime &value);
    // An ISO-8601 date or date-time: a space may stand for "T", the time may carry a fraction of a second, "Z" or a
    // numeric offset makes it UTC and none makes it local. `yearAsWritten` receives the year in the text's own zone.
    [[nodiscard]] static std::optional<DateTime> parse(std::string_view text, int *yearAsWritten = nullptr);
    // Local 2000-01-01 00:00:00, what an unreadable saved time reads as.
    [[nodiscard]] static DateTime localMillennium();

    // Four-digit year to milliseconds, three more digits when the microseconds are not zero, "Z" for UTC.
    [[nodiscard]] std::string toIsoString() const;

    [[nodiscard]] qint64 microsSinceEpoch() const { return m_micros; }
    [[nodiscard]] bool isUtc() const { return m_utc; }
    [[nodiscard]] DateTime toLocal() const { return fromMicrosSinceEpoch(m_micros, false); }
    [[nodiscard]] DateTime toUtc() const { return fromMicrosSinceEpoch(m_micros, true); }
    // To the millisecond, for views.
    [[nodiscard]] QDateTime toQDateTime() const;

    friend bool operator==(const DateTime &, const DateTime &) = default;
    friend auto operator<=>(const DateTime &, const DateTime &) = default;

private:
    qint64 m_micros = 0;
    bool m_utc = true;
};

// The metadata record of one drama of one source. A default one is what an empty object reads as.
class Drama
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString source MEMBER source CONSTANT)
    Q_PROPERTY(QString sourceId MEMBER sourceId CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString description MEMBER description CONSTANT)
    Q_PROPERTY(QString cover MEMBER cover CONSTANT)
    Q_PROPERTY(qint64 episodes MEMBER episodes CONSTANT)
    Q_PROPERTY(QString category MEMBER category CONSTANT)
    Q_PROPERTY(QVariant vip READ vipValue CONSTANT)
    Q_PROPERTY(QString heat MEMBER heat CONSTANT)
    Q_PROPERTY(QString views MEMBER views CONSTANT)
    Q_PROPERTY(QString onlineDate MEMBER onlineDate CONSTANT)
    Q_PROPERTY(QStringList tags MEMBER tags CONSTANT)
    Q_PROPERTY(QString releaseStatus MEMBER releaseStatus CONSTANT)

public:
    enum class Vip : quint8 { Unknown, Yes, No };
    Q_ENUM(Vip)

    [[nodiscard]] static const QString &defaultSource();
    [[nodiscard]] static const QString &defaultTitle();
    [[nodiscard]] static bool isGenericCategory(const QString &category);

    QString id{};
    QString source = defaultSource();
    QString sourceId{};
    QString title = defaultTitle();
    QString description{};
    QString cover{};
    // Below 1 means unknown.
    qint64 episodes = 0;
    QString category{};
    Vip vip = Vip::Unknown;
    QString heat{};
    QString views{};
    QString onlineDate{};
    QStringList tags{};
    QString releaseStatus{};

    [[nodiscard]] static Drama fromJson(const Json &object);
    [[nodiscard]] Json toJson() const;
    // Called on the older record: the newer values win unless they count as missing.
    [[nodiscard]] Drama merge(const Drama &newer) const;

    // true, false or null for views.
    [[nodiscard]] QVariant vipValue() const;

    friend bool operator==(const Drama &, const Drama &) = default;
};

// One episode of a drama.
class Episode
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(qint64 number MEMBER number CONSTANT)
    Q_PROPERTY(bool vip MEMBER vip CONSTANT)

public:
    // Kept exactly as delivered, member order included: the core wants it back unchanged.
    Json chapter = Json::object();
    QString id{};
    QString title{};
    // Sent to the core as "index".
    qint64 number = 0;
    bool vip = false;

    // Reads the core's raw chapter object at its 1-based position in the list it came in. Raises FormatError
    // when "id" or "title" is present and not text.
    [[nodiscard]] static Episode fromJson(Json chapter, qint64 position);

    friend bool operator==(const Episode &, const Episode &) = default;
};

// A drama with its episodes, the reply of "detail".
class DramaDetail
{
    Q_GADGET
    Q_PROPERTY(Drama drama MEMBER drama CONSTANT)
    Q_PROPERTY(QVariantList episodes READ episodeList CONSTANT)
    Q_PROPERTY(QString warning MEMBER warning CONSTANT)

public:
    Drama drama{};
    QList<Episode> episodes{};
    QString warning{};

    [[nodiscard]] static DramaDetail fromJson(const Json &object);
    // Moves the chapters out of a reply the caller no longer needs instead of copying them.
    [[nodiscard]] static DramaDetail fromJson(Json &&object);

    [[nodiscard]] QVariantList episodeList() const;

    friend bool operator==(const DramaDetail &, const DramaDetail &) = default;
};

// One watch-history entry.
class WatchEntry
{
    Q_GADGET
    Q_PROPERTY(Drama drama MEMBER drama CONSTANT)
    Q_PROPERTY(qint64 episode MEMBER episode CONSTANT)
    Q_PROPERTY(double position MEMBER position CONSTANT)
    Q_PROPERTY(double duration MEMBER duration CONSTANT)
    Q_PROPERTY(QDateTime updatedAt READ updatedAtValue CONSTANT)
    Q_PROPERTY(bool finished READ finished CONSTANT)

public:
    Drama drama{};
    // The episode's number (Episode::number), not its position.
    qint64 episode = 0;
    // Seconds.
    double position = 0;
    // Seconds; 0 when unknown.
    double duration = 0;
    DateTime updatedAt{};

    [[nodiscard]] static WatchEntry fromJson(const Json &object);
    [[nodiscard]] Json toJson() const;

    [[nodiscard]] QDateTime updatedAtValue() const { return updatedAt.toQDateTime(); }
    // Watched to within a second of a known duration of more than a second.
    [[nodiscard]] bool finished() const;

    friend bool operator==(const WatchEntry &, const WatchEntry &) = default;
};

// A resolved, playable stream of one episode.
class PlaybackPlan
{
    Q_GADGET
    Q_PROPERTY(QString url MEMBER url CONSTANT)
    Q_PROPERTY(qint64 quality MEMBER quality CONSTANT)
    Q_PROPERTY(QVariantList qualities READ qualityList CONSTANT)
    Q_PROPERTY(QString danmakuId MEMBER danmakuId CONSTANT)
    Q_PROPERTY(qint64 routeIndex MEMBER routeIndex CONSTANT)
    Q_PROPERTY(qint64 routeCount MEMBER routeCount CONSTANT)
    Q_PROPERTY(bool local MEMBER local CONSTANT)
    Q_PROPERTY(bool hasAlternative READ hasAlternative CONSTANT)

public:
    // Request headers in the order the core gave them.
    using Headers = QList<std::pair<QString, QString>>;

    QString url{};
    Headers headers{};
    QString decryptionKey{};
    qint64 quality = 0;
    // Distinct, highest first.
    QList<qint64> qualities{};
    QString session{};
    QString danmakuId{};
    qint64 prefetchedBytes = 0;
    // Milliseconds since the epoch; 0 when no expiry is known.
    qint64 expiresAt = 0;
    qint64 routeIndex = 0;
    qint64 routeCount = 1;
    bool local = false;

    [[nodiscard]] static PlaybackPlan fromJson(const Json &object);
    // A plan that plays one finished local file: no headers, key, session or danmaku, route 0 of 1.
    [[nodiscard]] static PlaybackPlan localFile(QString path);

    // Another route can be asked for with "fallback".
    [[nodiscard]] bool hasAlternative() const;
    [[nodiscard]] QVariantList qualityList() const;

    friend bool operator==(const PlaybackPlan &, const PlaybackPlan &) = default;
};

// The core's snapshot of one episode download.
class DownloadJob
{
    Q_GADGET
    Q_PROPERTY(qint64 created MEMBER created CONSTANT)
    Q_PROPERTY(qint64 revision MEMBER revision CONSTANT)
    Q_PROPERTY(bool archived MEMBER archived CONSTANT)
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(Drama drama MEMBER drama CONSTANT)
    Q_PROPERTY(Episode episode MEMBER episode CONSTANT)
    Q_PROPERTY(QString state MEMBER state CONSTANT)
    Q_PROPERTY(qint64 bytes MEMBER bytes CONSTANT)
    Q_PROPERTY(double progress MEMBER progress CONSTANT)
    Q_PROPERTY(qint64 actualQuality MEMBER actualQuality CONSTANT)
    Q_PROPERTY(QString error MEMBER error CONSTANT)
    Q_PROPERTY(QString stateLabel READ stateLabel CONSTANT)
    Q_PROPERTY(bool active READ active CONSTANT)
    Q_PROPERTY(bool resumable READ resumable CONSTANT)
    Q_PROPERTY(bool completed READ completed CONSTANT)

public:
    qint64 created = 0;
    qint64 revision = 0;
    bool archived = false;
    QString id{};
    Drama drama{};
    Episode episode{};
    QString state = QStringLiteral("failed");
    qint64 bytes = 0;
    // 0..1.
    double progress = 0;
    qint64 actualQuality = 0;
    QString error{};

    [[nodiscard]] static DownloadJob fromJson(const Json &object);
    // The "jobs" of a "downloads" reply: elements that are not objects are skipped, a malformed job fails the list.
    [[nodiscard]] static QList<DownloadJob> listFromJson(const Json &data);
    // The same, moving the chapters out of a reply the caller no longer needs.
    [[nodiscard]] static QList<DownloadJob> listFromJson(Json &&data);

    [[nodiscard]] QString stateLabel() const;
    [[nodiscard]] bool active() const;
    [[nodiscard]] bool resumable() const;
    [[nodiscard]] bool completed() const;
    // Names the exact file a job produced, so that a file downloaded again or replaced is recognised.
    [[nodiscard]] QString versionKey() const;

    friend bool operator==(const DownloadJob &, const DownloadJob &) = default;
};

// A stored list: the elements of a JSON list that are objects, in order. Absent text reads as "[]"; text that is
// not JSON, or not a list, gives an empty list. Never fails.
[[nodiscard]] QList<Json> readJsonList(const std::optional<QString> &text);

// A list of records for views.
template<typename T>
[[nodiscard]] QVariantList toVariantList(const QList<T> &values)
{
    QVariantList list;
    list.reserve(values.size());
    for (const T &value : values)
        list.append(QVariant::fromValue(value));
    return list;
}
