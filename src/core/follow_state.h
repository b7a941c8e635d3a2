#pragma once

#include "core/drama.h"
#include "core/json.h"
#include "core/watch_entry.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// Where the user stands with a followed drama; stored by name.
enum class FollowStatus { Planned, Watching, Watched };

// Every value, in the order the menus offer them.
inline constexpr std::array<FollowStatus, 3> kFollowStatuses{FollowStatus::Planned, FollowStatus::Watching,
                                                             FollowStatus::Watched};

// "planned", "watching", "watched".
[[nodiscard]] QString followStatusName(FollowStatus status);
[[nodiscard]] std::optional<FollowStatus> followStatusFromName(QStringView name);
// "想看", "在看", "已看".
[[nodiscard]] QString followStatusLabel(FollowStatus status);

inline constexpr qint64 kFollowMaxEpisodes = 1'000'000;
inline constexpr qsizetype kFollowMaxSeasonNotices = 200;
inline constexpr qsizetype kSeasonNoticeMaxId = 512;
inline constexpr qsizetype kSeasonNoticeMaxTitle = 300;
inline constexpr int kSeasonNoticeMaxSeason = 200;

// A later season of the same series that the user does not follow.
class SeriesSeasonNotice
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(int season MEMBER season CONSTANT)
    Q_PROPERTY(QString unit MEMBER unit CONSTANT)
    Q_PROPERTY(bool read MEMBER read CONSTANT)

public:
    // The other drama's id.
    QString id{};
    QString title{};
    int season = 1;
    // "季" or "部".
    QString unit{};
    bool read = false;

    // Fails with the format error "系列剧提醒无效" unless every rule holds: an id beginning "hongguo:" of at most
    // 512 characters, a title not blank after trimming of at most 300, a season 1..200, a unit "季" or "部", a
    // read flag. A notice built field by field is not checked; `isValid` tells whether it would pass.
    [[nodiscard]] static SeriesSeasonNotice fromJson(const Json &object);
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static QString invalidMessage();
    // Whether a notice id keeps to the stored rule.
    [[nodiscard]] static bool isValidId(const QString &id);
    [[nodiscard]] bool isValid() const;

    // The notice itself when already read.
    [[nodiscard]] SeriesSeasonNotice markRead() const;

    friend bool operator==(const SeriesSeasonNotice &, const SeriesSeasonNotice &) = default;
};

// Season notices in their stored order, ids distinct.
using SeriesSeasons = QList<SeriesSeasonNotice>;

// The watching status, new-episode baseline and season notices of one followed drama. The named transitions
// return a new value and keep the stored form's bounds; fromJson is the checked way in.
class FollowState
{
    Q_GADGET
    Q_PROPERTY(QString status READ statusName CONSTANT)
    Q_PROPERTY(QString statusLabel READ statusLabel CONSTANT)
    Q_PROPERTY(bool manuallyWatched MEMBER manuallyWatched CONSTANT)
    Q_PROPERTY(qint64 knownEpisodes MEMBER knownEpisodes CONSTANT)
    Q_PROPERTY(int newSeasons READ newSeasons CONSTANT)
    Q_PROPERTY(bool hasUpdates READ hasUpdates CONSTANT)
    Q_PROPERTY(QString updateLabel READ updateLabel CONSTANT)

public:
    FollowStatus status = FollowStatus::Planned;
    // The user chose "watched"; playback and new episodes no longer change the status.
    bool manuallyWatched = false;
    // The largest episode count seen.
    qint64 knownEpisodes = 0;
    // The episode count the user has acknowledged; none before the drama was first seen with episodes.
    std::optional<qint64> readEpisodes{};
    SeriesSeasons seriesSeasons{};

    // The stored form. Bad notices fail with the format error "系列剧提醒无效"; then a status that is no
    // FollowStatus name, counts outside 0..1,000,000 (the baseline also at most the known count), or a manual
    // flag that is not a bool or is true without "watched" fail with "追剧状态无效". A missing member counts as
    // null.
    [[nodiscard]] static FollowState fromJson(const Json &object);
    // {"status", "manuallyWatched", "knownEpisodes", "readEpisodes"} and "seriesSeasons" (id to notice) when
    // there are notices.
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static QString invalidMessage();

    // A newly followed drama: planned, its episode count known and acknowledged, then moved on by its resume
    // point when there is one. Counts are held to 0..1,000,000.
    [[nodiscard]] static FollowState initial(const Drama &drama, const WatchEntry *watch = nullptr);
    // Fresh metadata: the known count only grows (to at most 1,000,000), an automatic "watched" goes back to
    // "watching" when it grows, and the first count of at least 1 becomes the baseline.
    [[nodiscard]] FollowState observe(const Drama &drama) const;
    // A saved resume point: observes its drama, then, unless chosen by hand or not started, "watched" at the
    // finish of the last known episode and "watching" otherwise.
    [[nodiscard]] FollowState afterPlayback(const WatchEntry &watch) const;
    // A status chosen by the user; "watched" is manual and acknowledges every known episode.
    [[nodiscard]] FollowState withStatus(FollowStatus chosen) const;
    // Acknowledges the new episodes and every season notice.
    [[nodiscard]] FollowState markRead() const;
    // An equal value when the notice is missing or already read.
    [[nodiscard]] FollowState markSeriesSeasonRead(const QString &noticeId) const;

    [[nodiscard]] QString statusName() const { return followStatusName(status); }
    [[nodiscard]] QString statusLabel() const { return followStatusLabel(status); }
    [[nodiscard]] const SeriesSeasonNotice *seriesSeason(const QString &noticeId) const;

    // Unread season notices.
    [[nodiscard]] int newSeasons() const;
    // New episodes since the baseline, or an unread season notice.
    [[nodiscard]] bool hasUpdates() const;
    // "3 集更新", "新季 1 部", both joined by " · ", or "".
    [[nodiscard]] QString updateLabel() const;

    friend bool operator==(const FollowState &, const FollowState &) = default;
};

// The list index of the episode to continue with: the entry's own episode while unfinished, else the next
// one by number, else the entry's own, else the last; 0 for an empty list or no entry.
[[nodiscard]] qsizetype resumeEpisodeIndex(const QList<Episode> &episodes, const WatchEntry *watch);
