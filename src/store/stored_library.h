#pragma once

#include "core/follow_state.h"
#include "core/drama.h"
#include "core/watch_entry.h"
#include "core/ordered_map.h"
#include "store/local_snapshot.h"

#include <QByteArray>
#include <QHash>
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

// The writer of a follow list or a history (lists) or of the follow states (an object keyed by drama id) that
// remembers where each record stands in the last text it wrote: a refresh, a follow or a progress save changes a
// few records of hundreds or thousands, and encoding only those costs a fraction of encoding the whole. A record
// equal to one written before has the same text, whoever's list it was in, so the memo is never stale; it holds
// only the last list. Copies share their data and may be used on other threads.
template<typename V>
class EncodedRecords
{
public:
    // The text encodeDramas, encodeHistory or encodeFollowStates writes for `records`.
    [[nodiscard]] QByteArray encode(const OrderedMap<V> &records);

private:
    struct Piece {
        V record;
        qsizetype offset = 0;
        qsizetype size = 0;
    };
    QByteArray m_text;
    QHash<QString, Piece> m_pieces;
};
using EncodedDramas = EncodedRecords<Drama>;
using EncodedFollowStates = EncodedRecords<FollowState>;
using EncodedHistory = EncodedRecords<WatchEntry>;

// The writers of the active user's library keys, kept by the store from one change to the next.
struct StoreLibraryWriters {
    EncodedDramas favorites;
    EncodedHistory history;
    EncodedFollowStates followStates;
};

// Newest first; equal times keep their order.
void sortNewestFirst(QList<WatchEntry> &entries);
// The kMaxHistory newest entries of a history, newest first: the order it is stored in.
[[nodiscard]] OrderedMap<WatchEntry> newestHistory(const OrderedMap<WatchEntry> &history);
