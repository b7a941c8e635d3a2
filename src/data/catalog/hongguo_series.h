#pragma once

#include "core/drama.h"
#include "core/follow_state.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The primary source publishes each season of a series as a drama of its own, titled "<base>第二季" or
// "<base>第3部".

// What a title says of its series: the normalised base title, the season and its unit ("季" or "部").
struct HongguoSeriesInfo {
    QString base;
    int season = 1;
    QString unit;

    friend bool operator==(const HongguoSeriesInfo &, const HongguoSeriesInfo &) = default;
};

// One season of a series.
struct HongguoSeriesEntry {
    Drama drama;
    int season = 1;
    QString unit;

    friend bool operator==(const HongguoSeriesEntry &, const HongguoSeriesEntry &) = default;
};

// None for a drama of another source, and for a title without a season suffix unless `unit` is given: such a
// title then counts as season 1 of that unit. A suffix whose number is not 1..200 gives none either way.
[[nodiscard]] std::optional<HongguoSeriesInfo> hongguoSeriesInfo(const Drama &drama,
                                                                 const std::optional<QString> &unit = std::nullopt);

// Known dramas with their titles read once, so that observing every followed drama against the same pool does
// not read every title again for each of them.
class HongguoSeriesPool
{
public:
    explicit HongguoSeriesPool(const QList<Drama> &dramas);

    // The seasons of the drama's series among the drama and the pool, by season (equal seasons by natural title
    // order); empty unless at least two are found. A title without a suffix is season 1 when the pool holds
    // later seasons of it.
    [[nodiscard]] QList<HongguoSeriesEntry> entries(const Drama &drama) const;
    // The follow state of a followed drama with a notice for every later season the user does not follow. A
    // notice for the drama itself or a followed one is dropped, a read one stays read. Seasons whose id breaks
    // the stored notice rule are skipped, titles are cut to the stored bound, and no notice is added beyond
    // the stored count: notices already held are kept, so a read one never returns unread.
    [[nodiscard]] FollowState observe(const Drama &drama, const QSet<QString> &followedIds,
                                      const FollowState &state) const;

private:
    friend class HongguoSeriesObserver;

    // A pool drama of the primary source whose title names a base; season 0 for a title without a suffix.
    struct Title {
        qsizetype at = 0;
        int season = 0;
        QString unit;
    };
    // One drama of a series in one unit: the last pool record of its id, at its id's first place.
    struct Season {
        qsizetype at = 0;
        int season = 1;
    };
    struct Series {
        // In pool order.
        QList<Title> titles;
        // What a title without a suffix counts as a season of; empty when the pool holds no later season.
        QString plainUnit;
        // "季" and "部": the seasons a title of that unit is seen among, sorted as `entries` sorts them.
        QList<Season> seasons[2];
    };

    [[nodiscard]] static int unitIndex(const QString &unit);
    // By their count, then their greatest season, then which came first; empty without a later season.
    [[nodiscard]] static QString plainUnitOf(const QList<Title> &titles);

    // What a pool title says; season 0 for a title without a suffix.
    struct Reading {
        QString base;
        int season = 0;
        QString unit;
    };

    QList<Drama> m_dramas;
    // Base to its series.
    QHash<QString, Series> m_series;
    // The pool's primary-source titles that name a base, so that a followed drama's own title is not read again.
    QHash<QString, Reading> m_readings;
};

// Observes many followed dramas against one pool and one set of followed ids, as HongguoSeriesPool::observe
// does. The seasons nobody follows are picked out once per series, so that a series of thousands of followed
// seasons is not walked again for each of them.
class HongguoSeriesObserver
{
public:
    // Both must outlive the observer.
    HongguoSeriesObserver(const HongguoSeriesPool &pool, const QSet<QString> &followedIds);

    [[nodiscard]] FollowState observe(const Drama &drama, const FollowState &state) const;

private:
    const HongguoSeriesPool &m_pool;
    const QSet<QString> &m_followed;
    // By series and unit, filled on first use.
    mutable QHash<QString, QList<HongguoSeriesPool::Season>> m_unfollowed[2];
};

// Observes every followed drama of a library again and again, as HongguoSeriesObserver does, remembering what each
// observation read: the drama's title, its season notices and whether their ids are followed, its series in the
// pool (the ids, titles and followed marks of the pool's dramas of the same base, in pool order). A drama whose
// inputs are all as last time, or whose notices are already what it last gave (observing its own result again
// changes nothing), takes the remembered notices; the others are observed against a pool of their own series
// alone, which is all an observation reads. So a refresh that touched a few series pays for those, not for the
// whole library, and what is remembered holds for whatever library comes next. Copies share their data.
class HongguoSeriesMemo
{
public:
    struct Followed {
        const Drama *drama = nullptr;
        const FollowState *state = nullptr;
    };

    // The state of each followed drama observed against `pool` and `followedIds`, in order; what
    // observeHongguoSeriesSeasons gives for each.
    [[nodiscard]] QList<FollowState> observe(const QList<Drama> &pool, const QSet<QString> &followedIds,
                                             const QList<Followed> &followed);
    // How many dramas of the last call were observed rather than remembered.
    [[nodiscard]] qsizetype lastObserved() const { return m_lastObserved; }

private:
    struct Member {
        QString id;
        QString title;
        bool followed = false;
        friend bool operator==(const Member &, const Member &) = default;
    };
    // An observation reads nothing of the state but its notices and changes nothing else.
    struct Observation {
        QString title;
        SeriesSeasons notices;
        // No id of `notices` was followed; those of `observed` never are.
        bool noticesUnfollowed = false;
        SeriesSeasons observed;
    };

    // The base a primary-source title names, none for a title that names none; the titles of the last pool.
    QHash<QString, std::optional<QString>> m_bases;
    // Base to its members in the last pool.
    QHash<QString, QList<Member>> m_series;
    // By drama id.
    QHash<QString, Observation> m_observations;
    qsizetype m_lastObserved = 0;
};

// The seasons of the drama's series among the drama and `others` (see HongguoSeriesPool::entries).
[[nodiscard]] QList<HongguoSeriesEntry> hongguoSeriesEntries(const Drama &drama, const QList<Drama> &others);

// `state` with notices of the later seasons in `pool` (see HongguoSeriesPool::observe).
[[nodiscard]] FollowState observeHongguoSeriesSeasons(const Drama &drama, const QList<Drama> &pool,
                                                      const QSet<QString> &followedIds, const FollowState &state);
