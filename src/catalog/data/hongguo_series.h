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
    // A pool drama of the primary source whose title names a base; season 0 for a title without a suffix.
    struct Title {
        qsizetype at = 0;
        int season = 0;
        QString unit;
    };

    QList<Drama> m_dramas;
    // Base to the titles naming it, in pool order.
    QHash<QString, QList<Title>> m_titles;
};

// The seasons of the drama's series among the drama and `others` (see HongguoSeriesPool::entries).
[[nodiscard]] QList<HongguoSeriesEntry> hongguoSeriesEntries(const Drama &drama, const QList<Drama> &others);

// `state` with notices of the later seasons in `pool` (see HongguoSeriesPool::observe).
[[nodiscard]] FollowState observeHongguoSeriesSeasons(const Drama &drama, const QList<Drama> &pool,
                                                      const QSet<QString> &followedIds, const FollowState &state);
