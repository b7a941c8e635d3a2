#pragma once

#include "core/follow_state.h"
#include "data/lan/lan_json.h"
#include "data/lan/lan_lazy.h"
#include "core/drama.h"
#include "core/watch_entry.h"
#include "core/ordered_map.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

inline constexpr qint64 kLanMaxCounter = 9'007'199'254'739'999;
inline constexpr qsizetype kLanMaxReplicas = 64;
inline constexpr qsizetype kLanMaxCandidates = 32;
inline constexpr qsizetype kLanMaxRecordBytes = 524'288;
inline constexpr qsizetype kLanMaxRecords = 25'000;

// A version vector: replica id to the last counter of that replica it has seen, in first-seen order.
class LanVersion
{
public:
    using Entry = std::pair<QString, qint64>;

    LanVersion() = default;
    explicit LanVersion(QList<Entry> counters) : m_counters(std::move(counters)) {}

    [[nodiscard]] static LanVersion fromJson(const LanJson &value);
    [[nodiscard]] LanJson toJson() const;

    [[nodiscard]] const QList<Entry> &counters() const { return m_counters; }
    // 0 when the replica is absent.
    [[nodiscard]] qint64 counter(QStringView replica) const;
    [[nodiscard]] bool includes(const LanVersion &other) const;
    // Larger counters of both, this version's replicas first; more than 64 replicas fails with a StateError.
    [[nodiscard]] LanVersion join(const LanVersion &other) const;
    // The replica's entry raised to at least `counter`.
    [[nodiscard]] LanVersion raised(const QString &replica, qint64 counter) const;

    // The same counters, in any order.
    friend bool operator==(const LanVersion &a, const LanVersion &b)
    {
        return a.m_counters.size() == b.m_counters.size() && a.includes(b) && b.includes(a);
    }

private:
    QList<Entry> m_counters;
};

// One candidate value of a cell, with the version it was written at. Copies share the data.
class LanValue
{
public:
    LanValue(LanVersion v, LanJson value);

    [[nodiscard]] static LanValue fromJson(const LanJson &value);
    [[nodiscard]] LanJson toJson() const;

    [[nodiscard]] const LanVersion &v() const { return m_data->v; }
    [[nodiscard]] const LanJson &value() const { return m_data->value; }
    // Canonical JSON of the value, which tells candidates apart.
    [[nodiscard]] const std::string &valueText() const { return m_data->valueText; }
    // Canonical JSON of the whole candidate, which orders them.
    [[nodiscard]] const std::string &sortText() const;
    // The same version and the same value.
    [[nodiscard]] bool sameAs(const LanValue &other) const;

private:
    struct Data {
        Data(LanVersion v, LanJson value) : v(std::move(v)), value(std::move(value)), valueText(lanJSON(this->value)) {}

        LanVersion v;
        LanJson value;
        std::string valueText;
        LanLazy<std::string> sortText;
    };
    std::shared_ptr<const Data> m_data;
};

// The versioned register of one synced field: pairwise concurrent candidates with distinct values, in the
// order of their canonical text. More than one candidate is a conflict; the first one is shown meanwhile.
class LanCell
{
public:
    // Sorts a copy; at least one candidate.
    explicit LanCell(QList<LanValue> candidates);

    [[nodiscard]] static LanCell fromJson(const LanJson &value);
    [[nodiscard]] LanJson toJson() const;

    [[nodiscard]] const QList<LanValue> &candidates() const { return m_candidates; }
    [[nodiscard]] const LanJson &value() const { return m_candidates.constFirst().value(); }
    // The join of every candidate's version.
    [[nodiscard]] LanVersion version() const;
    [[nodiscard]] bool conflicted() const { return m_candidates.size() > 1; }

    // One candidate whose version includes every present one, so that it replaces them wherever it goes.
    [[nodiscard]] LanCell edit(const QString &replica, qint64 counter, LanJson value) const;
    // Commutative and idempotent: both devices end with the same candidates whichever merges.
    [[nodiscard]] static LanCell merge(const LanCell &a, const LanCell &b);

private:
    QList<LanValue> m_candidates;
};

// One drama's synced record. Immutable; copies share the data and the hash, computed once on first use.
class LanRecord
{
public:
    LanRecord(Drama drama, LanCell member, LanCell status, LanCell progress, qint64 known,
              std::optional<qint64> read);

    [[nodiscard]] static LanRecord fromJson(const LanJson &value);
    [[nodiscard]] LanJson toJson() const;

    [[nodiscard]] const Drama &drama() const { return m_data->drama; }
    [[nodiscard]] const QString &id() const { return m_data->drama.id; }
    [[nodiscard]] const LanCell &member() const { return m_data->member; }
    [[nodiscard]] const LanCell &status() const { return m_data->status; }
    [[nodiscard]] const LanCell &progress() const { return m_data->progress; }
    [[nodiscard]] qint64 known() const { return m_data->known; }
    [[nodiscard]] std::optional<qint64> read() const { return m_data->read; }

    [[nodiscard]] const QString &hash() const;
    // Every member candidate is true: a conflicting member cell does not count as followed.
    [[nodiscard]] bool followed() const;
    // How many of the three cells are in conflict.
    [[nodiscard]] int conflicts() const;
    // "member", "status" and "progress" with their cells, in that order.
    [[nodiscard]] QList<std::pair<QString, LanCell>> fields() const;
    [[nodiscard]] const LanCell *field(QStringView name) const;
    // The resume point the progress cell shows, if any.
    [[nodiscard]] std::optional<WatchEntry> watch() const;
    // The follow state the record carries: the status cell's shown value, the known and read counts, and no
    // season notices.
    [[nodiscard]] FollowState following() const;

    // A copy with one cell replaced; any other name replaces nothing.
    [[nodiscard]] LanRecord withField(QStringView name, const LanCell &cell) const;
    // Two copies of the same drama's record; the same result on either device.
    [[nodiscard]] static LanRecord merge(const LanRecord &a, const LanRecord &b);

    // The very same record, not merely an equal one.
    [[nodiscard]] bool isSameAs(const LanRecord &other) const { return m_data == other.m_data; }

private:
    friend class LanDocument;
    // What reconciliation last rebuilt the record from, so that the next one can skip it when neither moved.
    struct Source {
        Drama favorite;
        FollowState state;
    };
    struct Data {
        Data(Drama drama, LanCell member, LanCell status, LanCell progress, qint64 known,
             std::optional<qint64> read);

        Drama drama;
        // Its JSON, kept for the record's own JSON and hash.
        LanJson dramaJson;
        LanCell member;
        LanCell status;
        LanCell progress;
        qint64 known = 0;
        std::optional<qint64> read;
        LanLazy<QString> hash;
        // Set only by the document on a record it has just made.
        mutable std::shared_ptr<const Source> source;
    };
    std::shared_ptr<const Data> m_data;
};

using LanRecords = OrderedMap<LanRecord>;

// The strict reader of a record's drama.
[[nodiscard]] Drama lanDrama(const LanJson &value);
// A drama cut to the record limits, then read by lanDrama.
[[nodiscard]] Drama lanCompactDrama(const Drama &drama);
// The bounds of a progress value's episode number and of its position and duration in seconds.
inline constexpr qint64 kLanMaxProgressEpisode = 1'000'000;
inline constexpr double kLanMaxProgressSeconds = 604'800;

// A resume point as a progress value; null for none.
[[nodiscard]] LanJson lanProgress(const WatchEntry *entry);
// Whether a progress value other than null reads: {"episode", "position", "duration", "updatedAt"}, an episode of
// 1 .. kLanMaxProgressEpisode, a position and a duration of 0 .. kLanMaxProgressSeconds, a time the parser reads.
[[nodiscard]] bool isLanProgress(const LanJson &value);
// A follow state as a status value: {"status", "manual"}.
[[nodiscard]] LanJson lanStatus(const FollowState &state);

// The per-user record document. A copy shares the records and is free to change.
class LanDocument
{
public:
    // The counter is raised to the highest this replica holds in the records, so that none is issued twice.
    LanDocument(QString replica, qint64 counter, LanRecords records);

    [[nodiscard]] static LanDocument empty();
    [[nodiscard]] LanDocument copy() const { return *this; }

    [[nodiscard]] static LanDocument fromJson(const LanJson &value);
    // The stored text; text that is not JSON fails like a damaged document.
    [[nodiscard]] static LanDocument fromText(QByteArrayView text);
    [[nodiscard]] LanJson toJson() const;
    // Plain compact JSON, the stored form.
    [[nodiscard]] std::string text() const;

    [[nodiscard]] const QString &replica() const { return m_replica; }
    [[nodiscard]] qint64 counter() const { return m_counter; }
    [[nodiscard]] const LanRecords &records() const { return m_records; }
    [[nodiscard]] const LanRecord *record(const QString &dramaId) const { return m_records.find(dramaId); }
    // Puts the record under its drama id (keeping the place of one it replaces).
    void setRecord(const LanRecord &record);

    // Digest over the records of these sources: the lanHash of the [drama id, record hash] pairs in id order.
    [[nodiscard]] QString hashFor(const QSet<QString> &sources) const;

    // A fresh single-candidate cell at the next counter of this replica.
    [[nodiscard]] LanCell cell(LanJson value);
    // A single candidate that supersedes every candidate of the cell.
    [[nodiscard]] LanCell edit(const LanCell &cell, LanJson value);

    // Turns a change of the user's library into versioned edits. Favourites are in follow-list order; a
    // favourite without a follow state takes the record's own, or the initial one for a new record.
    void reconcile(const OrderedMap<Drama> &favorites, const OrderedMap<WatchEntry> &history,
                   const OrderedMap<WatchEntry> &previousHistory, const OrderedMap<Drama> &previousFavorites,
                   const OrderedMap<FollowState> &followStates, const QSet<QString> &clearProgress = {});

private:
    void raiseCounter(const LanRecord &record);

    QString m_replica;
    qint64 m_counter = 0;
    LanRecords m_records;
};

// What a synchronisation changes, counted over the records after it.
struct LanChangeCount {
    qint64 added = 0;
    qint64 updated = 0;
    qint64 removed = 0;
    qint64 conflicts = 0;

    [[nodiscard]] static LanChangeCount between(const LanRecords &before, const LanRecords &after);
    [[nodiscard]] QString label() const;

    friend bool operator==(const LanChangeCount &, const LanChangeCount &) = default;
};
