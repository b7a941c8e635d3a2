#pragma once

#include "core/follow_state.h"
#include "core/drama.h"
#include "core/watch_entry.h"
#include "lan/data/ordered_map.h"
#include "store/local_snapshot.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// What the store keeps of each user's library; a backup that holds more is refused.
inline constexpr qsizetype kMaxHistory = 300;
inline constexpr qsizetype kMaxMediaHistory = 300;
inline constexpr qsizetype kMaxFavorites = 20'000;
inline constexpr qsizetype kMaxSeriesCandidates = 2'000;

// One user's library as the store reads it from the record: unreadable items skipped, a follow state for every
// favourite, series candidates of the primary source only.
struct StoreLibrary {
    OrderedMap<WatchEntry> history;
    OrderedMap<Drama> favorites;
    OrderedMap<FollowState> followStates;
    OrderedMap<Drama> seriesCandidates;
};

// A resume point as the store keeps it: the position clamped into 0 .. duration (from 0 up while the duration is
// unknown); none when no reader would keep it, as the LAN record's progress (isLanProgress) would not read.
[[nodiscard]] std::optional<WatchEntry> storableWatch(WatchEntry entry);

// The readers of the library keys, for any user; they never fail. What cannot be read is skipped (a resume point
// also when it is not storable), and a favourite without a readable follow state gets the initial one.
[[nodiscard]] OrderedMap<WatchEntry> readHistory(const std::optional<QByteArray> &text);
[[nodiscard]] OrderedMap<Drama> readDramas(const std::optional<QByteArray> &text);
[[nodiscard]] OrderedMap<FollowState> readFollowStates(const std::optional<QByteArray> &text,
                                                       const OrderedMap<Drama> &favorites,
                                                       const OrderedMap<WatchEntry> &history);
// Series candidates: dramas of the primary source only.
[[nodiscard]] OrderedMap<Drama> readCandidates(const std::optional<QByteArray> &text);
[[nodiscard]] StoreLibrary readLibrary(const SnapshotValues &values, const QString &profileId);

// Their writers, each in map order.
[[nodiscard]] QByteArray encodeDramas(const OrderedMap<Drama> &dramas);
[[nodiscard]] QByteArray encodeHistory(const OrderedMap<WatchEntry> &history);
[[nodiscard]] QByteArray encodeFollowStates(const OrderedMap<FollowState> &states);
// Sorted by id, the greatest ids dropped beyond kMaxSeriesCandidates.
[[nodiscard]] QByteArray encodeCandidates(const OrderedMap<Drama> &candidates);

// Newest first; equal times keep their order.
void sortNewestFirst(QList<WatchEntry> &entries);
// The kMaxHistory newest entries of a history, newest first: the order it is stored in.
[[nodiscard]] OrderedMap<WatchEntry> newestHistory(const OrderedMap<WatchEntry> &history);
