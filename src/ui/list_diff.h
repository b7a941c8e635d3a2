#pragma once

#include <QHash>
#include <QList>

#include <functional>
#include <type_traits>

// The steps that turn one keyed list into another without a reset, for list models whose views must keep the
// delegates (and the remote focus) of the rows that stay: removals, then the new list walked from the top, each
// row moved up to its place or inserted there in a run, and a changed value announced once its row is in place.
// A key may repeat: its n-th row in the old list is its n-th in the new one.
namespace ListDiff {

enum class Kind { Remove, Insert, Move, Change };

// Remove: rows first..last go. Insert: the new list's rows first..last come in at first. Move: row first goes up
// to row last. Change: rows first..last take the new list's values; these are the rows' final places, so a model
// may announce them at once or after the other steps.
struct Step {
    Kind kind = Kind::Change;
    int first = 0;
    int last = 0;

    friend bool operator==(const Step &, const Step &) = default;
};

// What the caller knows of its lists.
enum class Hint {
    None,
    // The old rows usually keep their order, some left out or some added (a search narrowed or widened, a page
    // appended): one walk over both lists tells, and saves the general walk's tables.
    KeptOrder,
};

namespace detail {

// The new row each old one is (-1 for none), when the new list is the old one with rows left out or with rows
// added; an empty list when it is neither.
template <typename OldKey, typename NewKey>
QList<qsizetype> inOrder(qsizetype before, qsizetype after, const OldKey &oldKey, const NewKey &newKey)
{
    QList<qsizetype> placeOf(before, -1);
    qsizetype j = 0;
    if (after <= before) {
        for (qsizetype i = 0; i < before && j < after; ++i) {
            if (oldKey(i) == newKey(j))
                placeOf[i] = j++;
        }
        if (j == after)
            return placeOf;
        placeOf.fill(-1);
        j = 0;
    }
    qsizetype i = 0;
    for (; j < after && i < before; ++j) {
        if (oldKey(i) == newKey(j))
            placeOf[i++] = j;
    }
    if (i == before)
        return placeOf;
    return {};
}

// The new row each old one is: a key's n-th old row is its n-th new one, or none (-1).
template <typename OldKey, typename NewKey>
QList<qsizetype> matched(qsizetype before, qsizetype after, const OldKey &oldKey, const NewKey &newKey)
{
    using Key = std::decay_t<std::invoke_result_t<const NewKey &, qsizetype>>;
    // Each key's first unclaimed new row, and from each new row the next one of its key.
    QHash<Key, qsizetype> unclaimed;
    unclaimed.reserve(after);
    QList<qsizetype> nextOfKey(after, -1);
    for (qsizetype j = after - 1; j >= 0; --j) {
        const auto found = unclaimed.find(newKey(j));
        if (found == unclaimed.end()) {
            unclaimed.insert(newKey(j), j);
        } else {
            nextOfKey[j] = *found;
            *found = j;
        }
    }
    QList<qsizetype> placeOf(before, -1);
    for (qsizetype i = 0; i < before; ++i) {
        const auto found = unclaimed.find(oldKey(i));
        if (found == unclaimed.end() || *found < 0)
            continue;
        placeOf[i] = *found;
        *found = nextOfKey.at(*found);
    }
    return placeOf;
}

} // namespace detail

// The steps from the rows 0..before-1 (keys `oldKey(i)`) to the rows 0..after-1 (keys `newKey(j)`); `same(i, j)`
// says whether old row i and new row j hold equal values.
template <typename OldKey, typename NewKey, typename Same>
QList<Step> stepsByIndex(qsizetype before, qsizetype after, OldKey oldKey, NewKey newKey, Same same,
                         Hint hint = Hint::None)
{
    QList<qsizetype> placeOf;
    if (hint == Hint::KeptOrder)
        placeOf = detail::inOrder(before, after, oldKey, newKey);
    if (placeOf.size() != before)
        placeOf = detail::matched(before, after, oldKey, newKey);

    QList<Step> steps;
    // Removals back to front, a run of neighbours at a time.
    for (qsizetype last = before - 1; last >= 0; --last) {
        if (placeOf.at(last) >= 0)
            continue;
        qsizetype first = last;
        while (first > 0 && placeOf.at(first - 1) < 0)
            --first;
        steps.append({Kind::Remove, int(first), int(last)});
        last = first;
    }

    // The old row each new one is, and the rows left in their order (old rows; -1 for one inserted).
    QList<qsizetype> sourceOf(after, -1);
    QList<qsizetype> current;
    current.reserve(after);
    for (qsizetype i = 0; i < before; ++i) {
        if (placeOf.at(i) >= 0) {
            sourceOf[placeOf.at(i)] = i;
            current.append(i);
        }
    }
    for (qsizetype at = 0; at < after; ++at) {
        const qsizetype source = sourceOf.at(at);
        if (source < 0) {
            qsizetype end = at + 1;
            while (end < after && sourceOf.at(end) < 0)
                ++end;
            steps.append({Kind::Insert, int(at), int(end - 1)});
            current.insert(at, end - at, -1);
            at = end - 1;
            continue;
        }
        if (current.at(at) != source) {
            // Every row above is in place, so this one comes from further down.
            qsizetype from = at + 1;
            while (current.at(from) != source)
                ++from;
            steps.append({Kind::Move, int(from), int(at)});
            current.move(from, at);
        }
        if (!same(source, at))
            steps.append({Kind::Change, int(at), int(at)});
    }
    return steps;
}

// The steps from `before` to `after`, rows keyed by `keyOf` and compared by `equal`.
template <typename T, typename KeyOf, typename Equal = std::equal_to<>>
QList<Step> steps(const QList<T> &before, const QList<T> &after, KeyOf keyOf, Hint hint = Hint::None,
                  Equal equal = {})
{
    return stepsByIndex(
        before.size(), after.size(), [&](qsizetype i) -> decltype(auto) { return std::invoke(keyOf, before.at(i)); },
        [&](qsizetype j) -> decltype(auto) { return std::invoke(keyOf, after.at(j)); },
        [&](qsizetype i, qsizetype j) { return bool(std::invoke(equal, before.at(i), after.at(j))); }, hint);
}

// Makes `rows` what `step` leaves, taking the new list's row j from `valueAt(j)`.
template <typename T, typename ValueAt>
void apply(QList<T> &rows, const Step &step, ValueAt valueAt)
{
    switch (step.kind) {
    case Kind::Remove:
        rows.remove(step.first, step.last - step.first + 1);
        return;
    case Kind::Insert:
        // One shift of the rows below for the whole run.
        rows.insert(step.first, step.last - step.first + 1, T());
        [[fallthrough]];
    case Kind::Change:
        for (int j = step.first; j <= step.last; ++j)
            rows[j] = valueAt(j);
        return;
    case Kind::Move:
        rows.move(step.first, step.last);
        return;
    }
}

template <typename T>
void apply(QList<T> &rows, const Step &step, const QList<T> &after)
{
    apply(rows, step, [&after](qsizetype j) -> const T & { return after.at(j); });
}

} // namespace ListDiff
