/*
 * Turns the library values of a user's record into ordered maps keyed by drama id, and such maps
 * back into compact JSON text. Reading goes through storedUtf8, decodeStored and a fromJson per
 * item, each with its own catch, so that one bad record costs only itself. Follow states are built
 * from the favourites and the history, which therefore have to be read first. Writing goes through
 * EncodedRecords, which copies unchanged records out of its previous text; candidates are sorted
 * and encoded whole.
 */
#include "store/stored_library.h"

#include "core/failures.h"
#include "core/source_site.h"
#include "data/lan/lan_sync_models.h"
#include "store/store_keys.h"
#include "store/stored_values.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace {

QList<WatchEntry> entriesOf(const OrderedMap<WatchEntry> &history)
{
    QList<WatchEntry> entries;
    entries.reserve(history.size());
    for (const auto &[id, entry] : history)
        entries.append(entry);
    return entries;
}

// The objects of a decoded stored list; anything unreadable counts as an empty list.
QList<Json> storedList(std::optional<Json> value)
{
    QList<Json> objects;
    if (!value || !value->is_array())
        return objects;
    // The value was taken by value, so its elements can be moved out instead of copied.
    for (Json &element : *value) {
        if (element.is_object())
            objects.append(std::move(element));
    }
    return objects;
}

} // namespace

std::optional<WatchEntry> storableWatch(WatchEntry entry)
{
    // Comes before the clamp, which would turn an infinite position into the duration and let a
    // NaN through.
    if (!std::isfinite(entry.position) || !std::isfinite(entry.duration))
        return std::nullopt;
    entry.position = std::max(entry.position, 0.0);
    // A position of 130 in a duration of 100 becomes 100; a duration of 0 or less sets no upper
    // bound.
    if (entry.duration > 0)
        entry.position = std::min(entry.position, entry.duration);
    // A followed drama's resume point is written into the user's record document, which must always read again.
    if (!isLanProgress(lanProgress(&entry)))
        return std::nullopt;
    return entry;
}

OrderedMap<WatchEntry> readHistory(const std::optional<QByteArray> &text)
{
    OrderedMap<WatchEntry> history;
    for (const Json &object : storedList(decodeStored(text, "[]"))) {
        try {
            if (std::optional<WatchEntry> entry = storableWatch(WatchEntry::fromJson(object))) {
                // Copied first, because the entry that holds the id is moved from in the insert
                // call.
                const QString id = entry->drama.id;
                history.insert(id, std::move(*entry));
            }
        } catch (const Failure &) {
        }
    }
    return history;
}

OrderedMap<Drama> readDramas(const std::optional<QByteArray> &text)
{
    OrderedMap<Drama> dramas;
    for (const Json &object : storedList(decodeStored(text, "[]"))) {
        try {
            Drama drama = Drama::fromJson(object);
            const QString id = drama.id;
            dramas.insert(id, std::move(drama));
        } catch (const Failure &) {
        }
    }
    return dramas;
}

OrderedMap<FollowState> readFollowStates(const std::optional<QByteArray> &text, const OrderedMap<Drama> &favorites,
                                         const OrderedMap<WatchEntry> &history)
{
    std::optional<Json> states = decodeStored(text, "{}");
    // With an empty object in place of an unreadable value, the loop below still gives every
    // favourite its initial state.
    if (!states || !states->is_object())
        states = Json::object();
    // A keyed lookup in an ordered object is a linear search; index it once.
    QHash<QString, const Json *> storedStates;
    storedStates.reserve(qsizetype(states->size()));
    // The index points into `states`, which must stay alive and unchanged until the last lookup
    // below.
    for (auto it = states->cbegin(); it != states->cend(); ++it)
        storedStates.insert(json::toQString(it.key()), &it.value());
    OrderedMap<FollowState> result;
    result.reserve(favorites.size());
    // Driven by the favourites, so a stored state whose drama is no longer among them is left out.
    for (const auto &[id, drama] : favorites) {
        std::optional<FollowState> state;
        // value() gives a null pointer for an id without a stored state.
        if (const Json *stored = storedStates.value(id); stored && stored->is_object()) {
            try {
                state = FollowState::fromJson(*stored);
            } catch (const Failure &) {
            }
        }
        result.insert(id, state ? *state : FollowState::initial(drama, history.find(id)));
    }
    return result;
}

OrderedMap<Drama> readCandidates(const std::optional<QByteArray> &text)
{
    OrderedMap<Drama> candidates;
    for (const auto &[id, drama] : readDramas(text)) {
        if (drama.source == SourceSite::primaryId())
            candidates.insert(id, drama);
    }
    return candidates;
}

StoreLibrary readLibrary(const SnapshotValues &values, const QString &profileId)
{
    const auto text = [&](const QString &name) { return storedUtf8(values, profileKey(name, profileId)); };
    StoreLibrary library;
    library.history = readHistory(text(store_keys::kHistory));
    library.favorites = readDramas(text(store_keys::kFavorites));
    library.followStates = readFollowStates(text(store_keys::kFollowStates), library.favorites, library.history);
    library.seriesCandidates = readCandidates(text(store_keys::kSeriesCandidates));
    return library;
}

QByteArray encodeDramas(const OrderedMap<Drama> &dramas)
{
    // A new writer remembers nothing, so every record is encoded.
    return EncodedDramas().encode(dramas);
}

QByteArray encodeHistory(const OrderedMap<WatchEntry> &history)
{
    return EncodedHistory().encode(history);
}

QByteArray encodeFollowStates(const OrderedMap<FollowState> &states)
{
    return EncodedFollowStates().encode(states);
}

namespace {

// One record as the compact text of its list writes it: a list's element, or an object's member with its key.
void appendPiece(QByteArray &text, const QString &, const Drama &drama)
{
    text.append(encodeStored(drama.toJson()));
}

void appendPiece(QByteArray &text, const QString &, const WatchEntry &entry)
{
    text.append(encodeStored(entry.toJson()));
}

void appendPiece(QByteArray &text, const QString &id, const FollowState &state)
{
    // The id goes through the JSON encoder, which adds the quotes and escapes what needs it.
    text.append(encodeStored(Json(json::toStd(id))));
    text.append(':');
    text.append(encodeStored(state.toJson()));
}

// Whether a record writes the text of one equal to it: equal numbers write alike but for the sign of a zero.
template<typename V>
bool writesAlike(const V &a, const V &b)
{
    return a == b;
}

template<>
bool writesAlike(const WatchEntry &a, const WatchEntry &b)
{
    // 0.0 == -0.0 holds, so equality alone would reuse a text that has the other sign.
    return a == b && std::signbit(a.position) == std::signbit(b.position)
           && std::signbit(a.duration) == std::signbit(b.duration);
}

} // namespace

// Builds the new text record by record: one that matches its remembered copy has its slice of the
// old text appended, any other is encoded. The offsets in m_pieces are valid for m_text only, so
// both stay untouched until the loop is done and are then replaced together. Two records of 10 and
// 20 bytes get the offsets 1 and 12: the bracket takes byte 0 and the comma byte 11.
template<typename V>
QByteArray EncodedRecords<V>::encode(const OrderedMap<V> &records)
{
    constexpr bool keyed = std::is_same_v<V, FollowState>;
    QByteArray text;
    // Most lists are written again at about the size they had.
    text.reserve(std::max<qsizetype>(m_text.size() + 4096, 2));
    text.append(keyed ? '{' : '[');
    QHash<QString, Piece> pieces;
    pieces.reserve(records.size());
    for (const auto &[id, record] : records) {
        // Only the opening bracket is there before the first record, so a size of 1 means no
        // comma.
        if (text.size() > 1)
            text.append(',');
        // Taken after the comma, so that a piece covers the record alone and can be reused at any
        // place in the list.
        const qsizetype offset = text.size();
        const auto known = m_pieces.constFind(id);
        if (known != m_pieces.cend() && writesAlike(known->record, record))
            text.append(m_text.constData() + known->offset, known->size);
        else
            appendPiece(text, id, record);
        pieces.insert(id, Piece{record, offset, text.size() - offset});
    }
    text.append(keyed ? '}' : ']');
    // The text is kept in the record: no more than a little spare room.
    if (text.capacity() - text.size() > text.size() / 8)
        text.squeeze();
    // QByteArray shares its data implicitly: the memo and the returned text are one buffer until
    // either is modified.
    m_text = text;
    m_pieces = std::move(pieces);
    return text;
}

// The body of encode() is visible in this file only, so each record type used elsewhere needs its
// instantiation here.
template class EncodedRecords<Drama>;
template class EncodedRecords<FollowState>;
template class EncodedRecords<WatchEntry>;

QByteArray encodeCandidates(const OrderedMap<Drama> &candidates)
{
    // Pointers are sorted to avoid copying dramas; they point into `candidates`, which outlives
    // them.
    QList<const Drama *> sorted;
    sorted.reserve(candidates.size());
    for (const auto &[id, drama] : candidates)
        sorted.append(&drama);
    std::sort(sorted.begin(), sorted.end(), [](const Drama *a, const Drama *b) { return a->id < b->id; });
    Json list = Json::array();
    for (qsizetype i = 0; i < std::min(sorted.size(), kMaxSeriesCandidates); ++i)
        list.push_back(sorted.at(i)->toJson());
    return encodeStored(list);
}

void sortNewestFirst(QList<WatchEntry> &entries)
{
    std::stable_sort(entries.begin(), entries.end(),
                     [](const WatchEntry &a, const WatchEntry &b) { return b.updatedAt < a.updatedAt; });
}

OrderedMap<WatchEntry> newestHistory(const OrderedMap<WatchEntry> &history)
{
    QList<WatchEntry> sorted = entriesOf(history);
    sortNewestFirst(sorted);
    // Without the minimum, resize() would pad a history of 5 entries with 295 default ones.
    sorted.resize(std::min(sorted.size(), kMaxHistory));
    OrderedMap<WatchEntry> newest;
    newest.reserve(sorted.size());
    for (const WatchEntry &entry : std::as_const(sorted))
        newest.insert(entry.drama.id, entry);
    return newest;
}
