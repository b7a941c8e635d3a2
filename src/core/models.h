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

// One episode, built from the core's raw chapter object and its 1-based position in the list it came in.
class Episode
{
    Q_GADGET
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(qint64 number READ number CONSTANT)
    Q_PROPERTY(bool vip READ vip CONSTANT)

public:
    Episode() = default;
    // Raises FormatError when "id" or "title" is present and not text.
    Episode(Json chapter, qint64 position);

    // Kept exactly as delivered, member order included: the core wants it back unchanged.
    [[nodiscard]] const Json &chapter() const { return m_chapter; }
    [[nodiscard]] const QString &id() const { return m_id; }
    [[nodiscard]] const QString &title() const { return m_title; }
    // Sent to the core as "index".
    [[nodiscard]] qint64 number() const { return m_number; }
    [[nodiscard]] bool vip() const { return m_vip; }

    friend bool operator==(const Episode &, const Episode &) = default;

private:
    Json m_chapter = Json::object();
    QString m_id;
    QString m_title;
    qint64 m_number = 0;
    bool m_vip = false;
};

// A drama with its episodes, the reply of "detail".
class DramaDetail
{
    Q_GADGET
    Q_PROPERTY(Drama drama READ drama CONSTANT)
    Q_PROPERTY(QVariantList episodes READ episodeList CONSTANT)
    Q_PROPERTY(QString warning READ warning CONSTANT)

public:
    struct Changes {
        std::optional<Drama> drama{};
        std::optional<QList<Episode>> episodes{};
        std::optional<QString> warning{};
    };

    DramaDetail() = default;
    explicit DramaDetail(Drama drama, QList<Episode> episodes = {}, QString warning = {});

    [[nodiscard]] static DramaDetail fromJson(const Json &object);
    // Moves the chapters out of a reply the caller no longer needs instead of copying them.
    [[nodiscard]] static DramaDetail fromJson(Json &&object);
    [[nodiscard]] DramaDetail copyWith(const Changes &changes) const;

    [[nodiscard]] const Drama &drama() const { return m_drama; }
    [[nodiscard]] const QList<Episode> &episodes() const { return m_episodes; }
    [[nodiscard]] const QString &warning() const { return m_warning; }
    [[nodiscard]] QVariantList episodeList() const;

    friend bool operator==(const DramaDetail &, const DramaDetail &) = default;

private:
    Drama m_drama;
    QList<Episode> m_episodes;
    QString m_warning;
};

// One watch-history entry.
class WatchEntry
{
    Q_GADGET
    Q_PROPERTY(Drama drama READ drama CONSTANT)
    Q_PROPERTY(qint64 episode READ episode CONSTANT)
    Q_PROPERTY(double position READ position CONSTANT)
    Q_PROPERTY(double duration READ duration CONSTANT)
    Q_PROPERTY(QDateTime updatedAt READ updatedAtValue CONSTANT)
    Q_PROPERTY(bool finished READ finished CONSTANT)

public:
    struct Changes {
        std::optional<Drama> drama{};
        std::optional<qint64> episode{};
        std::optional<double> position{};
        std::optional<double> duration{};
        std::optional<DateTime> updatedAt{};
    };

    WatchEntry() = default;
    WatchEntry(Drama drama, qint64 episode, double position, double duration, DateTime updatedAt);

    [[nodiscard]] static WatchEntry fromJson(const Json &object);
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] WatchEntry copyWith(const Changes &changes) const;

    [[nodiscard]] const Drama &drama() const { return m_drama; }
    // The episode's number (Episode::number), not its position.
    [[nodiscard]] qint64 episode() const { return m_episode; }
    // Seconds.
    [[nodiscard]] double position() const { return m_position; }
    // Seconds; 0 when unknown.
    [[nodiscard]] double duration() const { return m_duration; }
    [[nodiscard]] const DateTime &updatedAt() const { return m_updatedAt; }
    [[nodiscard]] QDateTime updatedAtValue() const { return m_updatedAt.toQDateTime(); }
    // Watched to within a second of a known duration of more than a second.
    [[nodiscard]] bool finished() const;

    friend bool operator==(const WatchEntry &, const WatchEntry &) = default;

private:
    Drama m_drama;
    qint64 m_episode = 0;
    double m_position = 0;
    double m_duration = 0;
    DateTime m_updatedAt;
};

// A resolved, playable stream of one episode.
class PlaybackPlan
{
    Q_GADGET
    Q_PROPERTY(QString url READ url CONSTANT)
    Q_PROPERTY(qint64 quality READ quality CONSTANT)
    Q_PROPERTY(QVariantList qualities READ qualityList CONSTANT)
    Q_PROPERTY(QString danmakuId READ danmakuId CONSTANT)
    Q_PROPERTY(qint64 routeIndex READ routeIndex CONSTANT)
    Q_PROPERTY(qint64 routeCount READ routeCount CONSTANT)
    Q_PROPERTY(bool local READ local CONSTANT)
    Q_PROPERTY(bool hasAlternative READ hasAlternative CONSTANT)

public:
    // Request headers in the order the core gave them.
    using Headers = QList<std::pair<QString, QString>>;

    struct Changes {
        std::optional<QString> url{};
        std::optional<Headers> headers{};
        std::optional<QString> decryptionKey{};
        std::optional<qint64> quality{};
        std::optional<QList<qint64>> qualities{};
        std::optional<QString> session{};
        std::optional<QString> danmakuId{};
        std::optional<qint64> prefetchedBytes{};
        std::optional<qint64> expiresAt{};
        std::optional<qint64> routeIndex{};
        std::optional<qint64> routeCount{};
        std::optional<bool> local{};
    };

    PlaybackPlan() = default;

    [[nodiscard]] static PlaybackPlan fromJson(const Json &object);
    // A plan that plays one finished local file: no headers, key, session or danmaku, route 0 of 1.
    [[nodiscard]] static PlaybackPlan localFile(QString path);
    [[nodiscard]] PlaybackPlan copyWith(const Changes &changes) const;

    [[nodiscard]] const QString &url() const { return m_url; }
    [[nodiscard]] const Headers &headers() const { return m_headers; }
    [[nodiscard]] const QString &decryptionKey() const { return m_decryptionKey; }
    [[nodiscard]] qint64 quality() const { return m_quality; }
    // Distinct, highest first.
    [[nodiscard]] const QList<qint64> &qualities() const { return m_qualities; }
    [[nodiscard]] const QString &session() const { return m_session; }
    [[nodiscard]] const QString &danmakuId() const { return m_danmakuId; }
    [[nodiscard]] qint64 prefetchedBytes() const { return m_prefetchedBytes; }
    // Milliseconds since the epoch; 0 when no expiry is known.
    [[nodiscard]] qint64 expiresAt() const { return m_expiresAt; }
    [[nodiscard]] qint64 routeIndex() const { return m_routeIndex; }
    [[nodiscard]] qint64 routeCount() const { return m_routeCount; }
    [[nodiscard]] bool local() const { return m_local; }
    // Another route can be asked for with "fallback".
    [[nodiscard]] bool hasAlternative() const;
    [[nodiscard]] QVariantList qualityList() const;

    friend bool operator==(const PlaybackPlan &, const PlaybackPlan &) = default;

private:
    QString m_url;
    Headers m_headers;
    QString m_decryptionKey;
    qint64 m_quality = 0;
    QList<qint64> m_qualities;
    QString m_session;
    QString m_danmakuId;
    qint64 m_prefetchedBytes = 0;
    qint64 m_expiresAt = 0;
    qint64 m_routeIndex = 0;
    qint64 m_routeCount = 1;
    bool m_local = false;
};

// The core's snapshot of one episode download.
class DownloadJob
{
    Q_GADGET
    Q_PROPERTY(qint64 created READ created CONSTANT)
    Q_PROPERTY(qint64 revision READ revision CONSTANT)
    Q_PROPERTY(bool archived READ archived CONSTANT)
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(Drama drama READ drama CONSTANT)
    Q_PROPERTY(Episode episode READ episode CONSTANT)
    Q_PROPERTY(QString state READ state CONSTANT)
    Q_PROPERTY(qint64 bytes READ bytes CONSTANT)
    Q_PROPERTY(double progress READ progress CONSTANT)
    Q_PROPERTY(qint64 actualQuality READ actualQuality CONSTANT)
    Q_PROPERTY(QString error READ error CONSTANT)
    Q_PROPERTY(QString stateLabel READ stateLabel CONSTANT)
    Q_PROPERTY(bool active READ active CONSTANT)
    Q_PROPERTY(bool resumable READ resumable CONSTANT)
    Q_PROPERTY(bool completed READ completed CONSTANT)

public:
    struct Changes {
        std::optional<QString> state{};
        std::optional<QString> error{};
        std::optional<qint64> bytes{};
        std::optional<double> progress{};
        std::optional<bool> archived{};
    };

    DownloadJob() = default;

    [[nodiscard]] static DownloadJob fromJson(const Json &object);
    // The "jobs" of a "downloads" reply: elements that are not objects are skipped, a malformed job fails the list.
    [[nodiscard]] static QList<DownloadJob> listFromJson(const Json &data);
    // The same, moving the chapters out of a reply the caller no longer needs.
    [[nodiscard]] static QList<DownloadJob> listFromJson(Json &&data);
    [[nodiscard]] DownloadJob copyWith(const Changes &changes) const;

    [[nodiscard]] qint64 created() const { return m_created; }
    [[nodiscard]] qint64 revision() const { return m_revision; }
    [[nodiscard]] bool archived() const { return m_archived; }
    [[nodiscard]] const QString &id() const { return m_id; }
    [[nodiscard]] const Drama &drama() const { return m_drama; }
    [[nodiscard]] const Episode &episode() const { return m_episode; }
    [[nodiscard]] const QString &state() const { return m_state; }
    [[nodiscard]] qint64 bytes() const { return m_bytes; }
    // 0..1.
    [[nodiscard]] double progress() const { return m_progress; }
    [[nodiscard]] qint64 actualQuality() const { return m_actualQuality; }
    [[nodiscard]] const QString &error() const { return m_error; }

    [[nodiscard]] QString stateLabel() const;
    [[nodiscard]] bool active() const;
    [[nodiscard]] bool resumable() const;
    [[nodiscard]] bool completed() const;
    // Names the exact file a job produced, so that a file downloaded again or replaced is recognised.
    [[nodiscard]] QString versionKey() const;

    friend bool operator==(const DownloadJob &, const DownloadJob &) = default;

private:
    static DownloadJob read(const Json &object, Json chapter);

    qint64 m_created = 0;
    qint64 m_revision = 0;
    bool m_archived = false;
    QString m_id;
    Drama m_drama;
    Episode m_episode;
    QString m_state = QStringLiteral("failed");
    qint64 m_bytes = 0;
    double m_progress = 0;
    qint64 m_actualQuality = 0;
    QString m_error;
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
