#include "store/local_store.h"

#include "data/catalog/catalog_sort.h"
#include "core/failures.h"
#include "core/source_site.h"
#include "data/catalog/hongguo_series.h"
#include "store/stored_library.h"
#include "store/stored_values.h"

#include <QtConcurrent>

#include <QCoroFuture>

#include <algorithm>
#include <numeric>

// The active user's library: watch history, media history, the follow list with its states, series candidates

namespace {

const QString &kPrimarySource = SourceSite::primaryId();

QCoro::Task<> refused(QString message)
{
    throw FormatError(message);
    co_return;
}

// The record that stands for a season notice of a drama the library does not otherwise hold.
Drama noticePlaceholder(const SeriesSeasonNotice &notice)
{
    Drama drama;
    drama.id = notice.id;
    drama.source = kPrimarySource;
    drama.sourceId = notice.id.mid(8);
    drama.title = notice.title;
    return drama;
}

// Whether two maps hold the same keys in the same order.
template<typename V>
bool sameKeys(const OrderedMap<V> &a, const OrderedMap<V> &b)
{
    if (a.size() != b.size())
        return false;
    auto other = b.begin();
    for (const auto &[key, value] : a) {
        if (key != other->first)
            return false;
        ++other;
    }
    return true;
}

// The texts of the library maps a commit was given without them, and the writers as they wrote them.
struct StoreLibraryTexts {
    std::optional<QByteArray> favorites;
    std::optional<QByteArray> followStates;
    std::optional<QByteArray> history;
    StoreLibraryWriters writers;
};

// The active user's keys a refresh may write.
struct StoreRefreshKeys {
    QString favorites;
    QString history;
    QString followStates;
    QString seriesCandidates;
};

// What a refresh writes: the keys whose text changed, with the maps they were encoded from; and the series
// observations it made and the writers it used, for the next change.
struct StoreRefresh {
    SnapshotValues values;
    StoreLibraryMaps maps;
    HongguoSeriesMemo seriesMemo;
    StoreLibraryWriters writers;
};

// Fresh records (of sources the user may use) merged into the library; a pure function, for a pool thread.
StoreRefresh refreshedLibrary(const StoreLibrary &loaded, const SnapshotValues &stored, const QList<Drama> &fresh,
                              bool collect, const StoreRefreshKeys &keys, HongguoSeriesMemo memo,
                              StoreLibraryWriters writers)
{
    OrderedMap<Drama> favorites = loaded.favorites;
    OrderedMap<WatchEntry> history = loaded.history;
    OrderedMap<FollowState> states = loaded.followStates;
    OrderedMap<Drama> candidates = loaded.seriesCandidates;

    // Most pages bring nothing new: a map no record changed needs no encoding to tell.
    bool favoritesTouched = false;
    bool historyTouched = false;
    bool statesTouched = false;
    bool candidatesTouched = false;
    for (const Drama &drama : fresh) {
        const QString &id = drama.id;
        if (collect && drama.source == kPrimarySource) {
            const Drama *candidate = candidates.find(id);
            Drama merged = candidate ? candidate->merge(drama) : drama.merge(drama);
            if (!candidate || merged != *candidate) {
                candidates.insert(id, std::move(merged));
                candidatesTouched = true;
            }
        }
        if (const Drama *favorite = favorites.find(id)) {
            const Drama merged = favorite->merge(drama);
            FollowState observed = states.find(id)->observe(merged);
            if (merged != *favorite) {
                favorites.insert(id, merged);
                favoritesTouched = true;
            }
            if (observed != *states.find(id)) {
                states.insert(id, std::move(observed));
                statesTouched = true;
            }
        }
        if (const WatchEntry *entry = history.find(id)) {
            WatchEntry changed = *entry;
            changed.drama = entry->drama.merge(drama);
            if (changed.drama != entry->drama) {
                history.insert(id, changed);
                historyTouched = true;
            }
        }
    }

    bool primaryFollowed = false;
    for (const auto &[id, favorite] : favorites)
        primaryFollowed |= favorite.source == kPrimarySource;
    if (primaryFollowed) {
        // Later sources of the same id win: history, then favourites, then the fresh records, then placeholders.
        OrderedMap<Drama> known;
        for (const auto &[id, entry] : history)
            known.insert(id, entry.drama);
        for (const auto &[id, favorite] : favorites)
            known.insert(id, favorite);
        for (const Drama &drama : fresh)
            known.insert(drama.id, drama);
        for (const auto &[id, state] : states) {
            for (const SeriesSeasonNotice &notice : state.seriesSeasons) {
                if (!known.contains(notice.id))
                    known.insert(notice.id, noticePlaceholder(notice));
            }
        }
        QList<Drama> pool;
        pool.reserve(known.size());
        for (const auto &[id, drama] : known)
            pool.append(drama);
        const QStringList followedIds = favorites.keys();
        const QSet<QString> followed(followedIds.cbegin(), followedIds.cend());
        QList<HongguoSeriesMemo::Followed> primary;
        for (const auto &[id, favorite] : favorites) {
            if (favorite.source == kPrimarySource)
                primary.append(HongguoSeriesMemo::Followed{&favorite, states.find(id)});
        }
        // Most follows keep their series from one refresh to the next: the memo observes only those that moved.
        const QList<FollowState> observed = memo.observe(pool, followed, primary);
        QList<std::pair<QString, FollowState>> moved;
        for (qsizetype i = 0; i < primary.size(); ++i) {
            if (observed.at(i) != *primary.at(i).state)
                moved.append({primary.at(i).drama->id, observed.at(i)});
        }
        for (auto &[id, state] : moved)
            states.insert(id, std::move(state));
        statesTouched |= !moved.isEmpty();
    }

    // Only keys whose text changes are written; a new candidate beyond the limit changes nothing. The text is
    // compared with the stored one, which the store wrote from the loaded map: encoding that again would double
    // the work.
    StoreRefresh refresh;
    refresh.seriesMemo = std::move(memo);
    refresh.writers = std::move(writers);
    SnapshotValues &values = refresh.values;
    const auto keep = [&](bool touched, const QString &key, const auto &encodeNow) {
        if (!touched)
            return false;
        QByteArray now = encodeNow();
        if (now == storedUtf8(stored, key))
            return false;
        values.insert(key, PreferenceValue::fromUtf8(std::move(now)));
        return true;
    };
    // A map goes only with a key that is written: one without its text would be written too.
    if (keep(favoritesTouched, keys.favorites, [&] { return refresh.writers.favorites.encode(favorites); }))
        refresh.maps.favorites = std::move(favorites);
    if (keep(historyTouched, keys.history, [&] { return refresh.writers.history.encode(history); }))
        refresh.maps.history = std::move(history);
    if (keep(statesTouched, keys.followStates, [&] { return refresh.writers.followStates.encode(states); }))
        refresh.maps.followStates = std::move(states);
    if (keep(collect && candidatesTouched, keys.seriesCandidates, [&] { return encodeCandidates(candidates); }))
        refresh.maps.seriesCandidates = readCandidates(storedUtf8(values, keys.seriesCandidates));
    return refresh;
}

} // namespace

// Loading.

void LocalStore::loadLibrary()
{
    takeLibrary(blocked() || !m_snapshot ? StoreLibrary() : readLibrary(m_snapshot->values(), m_activeProfile));
}

void LocalStore::takeLibrary(StoreLibrary library)
{
    m_history = std::move(library.history);
    m_favorites = std::move(library.favorites);
    m_followStates = std::move(library.followStates);
    m_seriesCandidates = std::move(library.seriesCandidates);
    dropLanDocument();
}

QCoro::Task<> LocalStore::putLibrary(SnapshotValues &values, const StoreLibraryMaps &maps)
{
    // Off the UI thread: a follow list that fills the record takes tens of milliseconds to write.
    const QString favoritesKey = activeKey(store_keys::kFavorites);
    const QString statesKey = activeKey(store_keys::kFollowStates);
    const QString historyKey = activeKey(store_keys::kHistory);
    const bool encodeFavorites = maps.favorites && !values.contains(favoritesKey);
    const bool encodeStates = maps.followStates && !values.contains(statesKey);
    const bool encodeHistoryMap = maps.history && !values.contains(historyKey);
    if (!encodeFavorites && !encodeStates && !encodeHistoryMap)
        co_return;
    const StoreLibraryMaps *source = &maps;
    const auto write = [source, encodeFavorites, encodeStates, encodeHistoryMap, writers = m_libraryWriters] {
        StoreLibraryTexts texts{{}, {}, {}, writers};
        if (encodeFavorites)
            texts.favorites = texts.writers.favorites.encode(*source->favorites);
        if (encodeStates)
            texts.followStates = texts.writers.followStates.encode(*source->followStates);
        if (encodeHistoryMap)
            texts.history = texts.writers.history.encode(*source->history);
        return texts;
    };
    QFuture<StoreLibraryTexts> encoding = QtConcurrent::run(write);
    StoreLibraryTexts texts = co_await encoding;
    m_libraryWriters = std::move(texts.writers);
    if (texts.favorites)
        values.insert(favoritesKey, PreferenceValue::fromUtf8(std::move(*texts.favorites)));
    if (texts.followStates)
        values.insert(statesKey, PreferenceValue::fromUtf8(std::move(*texts.followStates)));
    if (texts.history)
        values.insert(historyKey, PreferenceValue::fromUtf8(std::move(*texts.history)));
}

void LocalStore::adoptLibrary(const StoreLibraryMaps &maps, const QStringList &changedKeys)
{
    const bool favoritesChanged = changedKeys.contains(activeKey(store_keys::kFavorites));
    const bool statesChanged = changedKeys.contains(activeKey(store_keys::kFollowStates));
    const bool historyChanged = changedKeys.contains(activeKey(store_keys::kHistory));
    const bool candidatesChanged = changedKeys.contains(activeKey(store_keys::kSeriesCandidates));
    const bool adopt = !blocked() && (!favoritesChanged || maps.favorites) && (!statesChanged || maps.followStates)
                       && (!historyChanged || maps.history) && (!candidatesChanged || maps.seriesCandidates)
                       // The states are read against the follow list, so a new list needs its states; a list of
                       // the same dramas (a refresh) reads the same ones.
                       && (!favoritesChanged || maps.followStates || sameKeys(*maps.favorites, m_favorites));
    if (!adopt) {
        loadLibrary();
        return;
    }
    // What was written is what a reload would read: take the maps instead of parsing the record again.
    if (favoritesChanged)
        m_favorites = *maps.favorites;
    if (statesChanged)
        m_followStates = *maps.followStates;
    if (historyChanged)
        m_history = *maps.history;
    if (candidatesChanged)
        m_seriesCandidates = *maps.seriesCandidates;
    dropLanDocument();
}

QCoro::Task<> LocalStore::commitLibrary(SnapshotValues values, CommitOptions options)
{
    QCoro::Task<> putting = putLibrary(values, options.library);
    co_await std::move(putting);
    const StoreLibraryMaps maps = options.library;
    const QStringList changedKeys = values.keys() + options.remove;
    const QString lanKey = activeKey(store_keys::kLanRecords);
    const std::optional<QByteArray> lanBefore = utf8Value(lanKey);
    co_await commit(std::move(values), std::move(options));
    adoptLibrary(maps, changedKeys);
    // A tracked change writes the LAN document in the same commit; the very same text means it did not.
    const std::optional<QByteArray> lanAfter = utf8Value(lanKey);
    const bool lanWritten = lanBefore.has_value() != lanAfter.has_value()
                            || (lanAfter && lanAfter->constData() != lanBefore->constData());
    notify(lanWritten ? Change::Library | Change::Lan : Changes(Change::Library));
}

// Watch history.

QList<WatchEntry> LocalStore::history() const
{
    QList<WatchEntry> entries;
    for (const auto &[id, entry] : m_history) {
        if (allowsSource(entry.drama.source))
            entries.append(entry);
    }
    sortNewestFirst(entries);
    return entries;
}

QCoro::Task<std::optional<WatchEntry>> LocalStore::watched(QString dramaId) const
{
    std::optional<WatchEntry> entry;
    if (const WatchEntry *stored = m_history.find(dramaId)) {
        entry = *stored;
    } else if (isFavorite(dramaId)) {
        const qint64 epoch = m_profileEpoch;
        try {
            co_await loadLanDocument();
        } catch (const std::exception &) {
            // A document that does not read adds nothing; its commits fail with the reason.
        }
        if (m_profileEpoch != epoch)
            co_return std::nullopt;
        entry = lanWatch(dramaId);
    }
    if (entry && !allowsSource(entry->drama.source))
        co_return std::nullopt;
    co_return entry;
}

QCoro::Task<> LocalStore::saveWatch(WatchEntry entry)
{
    // Refused at once and nothing written: a resume point no reader keeps would leave the library unwritable.
    std::optional<WatchEntry> storable = storableWatch(std::move(entry));
    if (!storable)
        return refused(QStringLiteral("续播进度无效，未保存"));
    const qint64 epoch = m_profileEpoch;
    return queue([this, entry = std::move(*storable), epoch] { return saveWatchStep(entry, epoch); });
}

QCoro::Task<> LocalStore::saveWatchStep(WatchEntry entry, qint64 epoch)
{
    if (!allowsSource(entry.drama.source) || m_profileEpoch != epoch)
        co_return;
    const QString id = entry.drama.id;
    if (const WatchEntry *stored = m_history.find(id))
        entry.drama = stored->drama.merge(entry.drama);
    OrderedMap<WatchEntry> history = m_history;
    history.insert(id, entry);
    CommitOptions options;
    options.library.history = newestHistory(history);
    if (const FollowState *state = m_followStates.find(id)) {
        // Most saves move neither: the whole follow list is then not written again every few seconds.
        const FollowState moved = state->afterPlayback(entry);
        const Drama &followed = *m_favorites.find(id);
        const Drama merged = followed.merge(entry.drama);
        const bool stateMoved = !(moved == *state);
        const bool dramaMoved = !(merged == followed);
        // The states are read against the follow list, so a changed list goes with them.
        if (stateMoved || dramaMoved) {
            OrderedMap<FollowState> states = m_followStates;
            if (stateMoved)
                states.insert(id, moved);
            options.library.followStates = std::move(states);
        }
        if (dramaMoved) {
            OrderedMap<Drama> favorites = m_favorites;
            favorites.insert(id, merged);
            options.library.favorites = std::move(favorites);
        }
    }
    // Progress arrives every few seconds while playing: synchronised, but without hurry.
    options.syncUrgent = false;
    co_await commitLibrary({}, std::move(options));
}

QCoro::Task<> LocalStore::removeHistory(QString dramaId)
{
    const qint64 epoch = m_profileEpoch;
    return queue([this, dramaId = std::move(dramaId), epoch] { return removeHistoryStep(dramaId, epoch); });
}

QCoro::Task<> LocalStore::removeHistoryStep(QString dramaId, qint64 epoch)
{
    const std::optional<WatchEntry> entry = co_await watched(dramaId);
    if (!entry || m_profileEpoch != epoch)
        co_return;
    OrderedMap<WatchEntry> history = m_history;
    history.remove(dramaId);
    CommitOptions options;
    options.clearSyncProgress = {dramaId};
    options.library.history = std::move(history);
    co_await commitLibrary({}, std::move(options));
}

QCoro::Task<> LocalStore::clearHistory()
{
    const qint64 epoch = m_profileEpoch;
    return queue([this, epoch] { return clearHistoryStep(epoch); });
}

QCoro::Task<> LocalStore::clearHistoryStep(qint64 epoch)
{
    if (m_locked || blocked() || m_profileEpoch != epoch)
        co_return;
    CommitOptions options;
    options.remove = {activeKey(store_keys::kHistory)};
    try {
        co_await loadLanDocument();
    } catch (const Failure &) {
        // The commit reads the document itself and fails with the reason.
    }
    if (m_locked || blocked() || m_profileEpoch != epoch)
        co_return;
    QSet<QString> cleared = lanRecordIds();
    for (const auto &[id, entry] : m_history)
        cleared.insert(id);
    options.clearSyncProgress = std::move(cleared);
    co_await commitLibrary({}, std::move(options));
}

QCoro::Task<> LocalStore::saveMediaWatch(QString mediaId, WatchEntry entry)
{
    const qint64 epoch = m_profileEpoch;
    return queue([this, mediaId = std::move(mediaId), entry = std::move(entry), epoch] {
        return saveMediaWatchStep(mediaId, entry, epoch);
    });
}

QCoro::Task<> LocalStore::saveMediaWatchStep(QString mediaId, WatchEntry entry, qint64 epoch)
{
    if (!canDownload() || !allowsSource(entry.drama.source) || m_profileEpoch != epoch)
        co_return;
    const QString key = activeKey(store_keys::kMediaHistory);
    std::optional<Json> media = decodeStored(utf8Value(key), "{}");
    if (!media || !media->is_object())
        throw FormatError(QStringLiteral("本地播放记录无效"));
    const std::string member = json::toStd(mediaId);
    // Re-adding moves the entry to the end, so the front is always the longest unsaved.
    media->erase(member);
    (*media)[member] = entry.toJson();
    while (qsizetype(media->size()) > kMaxMediaHistory)
        media->erase(media->begin());
    SnapshotValues values;
    values.insert(key, PreferenceValue::fromUtf8(encodeStored(*media)));
    co_await commit(std::move(values));
}

std::optional<WatchEntry> LocalStore::mediaWatched(const QString &mediaId) const
{
    if (!canDownload())
        return std::nullopt;
    const std::optional<Json> media = decodeStored(utf8Value(activeKey(store_keys::kMediaHistory)), "{}");
    if (!media || !media->is_object())
        return std::nullopt;
    const Json *stored = json::find(*media, json::toStd(mediaId));
    if (!stored || !stored->is_object())
        return std::nullopt;
    try {
        WatchEntry entry = WatchEntry::fromJson(*stored);
        if (allowsSource(entry.drama.source))
            return entry;
    } catch (const Failure &) {
    }
    return std::nullopt;
}

// Follow list.

QList<Drama> LocalStore::favorites() const
{
    QList<Drama> dramas;
    for (const auto &[id, drama] : m_favorites) {
        if (allowsSource(drama.source))
            dramas.append(drama);
    }
    std::reverse(dramas.begin(), dramas.end());
    return dramas;
}

bool LocalStore::isFavorite(const QString &dramaId) const
{
    const Drama *drama = m_favorites.find(dramaId);
    return drama && allowsSource(drama->source);
}

std::optional<FollowState> LocalStore::following(const QString &dramaId) const
{
    if (!isFavorite(dramaId))
        return std::nullopt;
    const FollowState *state = m_followStates.find(dramaId);
    return state ? std::optional(*state) : std::nullopt;
}

QCoro::Task<> LocalStore::toggleFavorite(Drama drama)
{
    const qint64 epoch = m_profileEpoch;
    return queue([this, drama = std::move(drama), epoch] { return toggleFavoriteStep(drama, epoch); });
}

namespace {

QString favoritesFull()
{
    return QStringLiteral("追剧数量已达上限，请先整理追剧");
}

} // namespace

QCoro::Task<> LocalStore::toggleFavoriteStep(Drama drama, qint64 epoch)
{
    if (!allowsSource(drama.source) || m_profileEpoch != epoch)
        co_return;
    const QString id = drama.id;
    OrderedMap<Drama> favorites = m_favorites;
    OrderedMap<FollowState> states = m_followStates;
    if (favorites.contains(id)) {
        favorites.remove(id);
        states.remove(id);
    } else {
        if (favorites.size() >= kMaxFavorites)
            throw StateError(favoritesFull());
        states.insert(id, FollowState::initial(drama, m_history.find(id)));
        favorites.insert(id, std::move(drama));
    }
    co_await commitFollowList(std::move(favorites), std::move(states));
}

QCoro::Task<> LocalStore::commitFollowList(OrderedMap<Drama> favorites, OrderedMap<FollowState> states)
{
    CommitOptions options;
    options.library.favorites = std::move(favorites);
    options.library.followStates = std::move(states);
    co_await commitLibrary({}, std::move(options));
}

QCoro::Task<> LocalStore::setFollowStatus(Drama drama, FollowStatus status)
{
    const qint64 epoch = m_profileEpoch;
    return queue([this, drama = std::move(drama), status, epoch] {
        return setFollowStatusStep(drama, status, epoch);
    });
}

QCoro::Task<> LocalStore::setFollowStatusStep(Drama drama, FollowStatus status, qint64 epoch)
{
    if (!allowsSource(drama.source) || m_profileEpoch != epoch)
        co_return;
    const QString id = drama.id;
    const Drama *followed = m_favorites.find(id);
    if (!followed && m_favorites.size() >= kMaxFavorites)
        throw StateError(favoritesFull());
    const Drama record = followed ? followed->merge(drama) : drama;
    OrderedMap<Drama> favorites = m_favorites;
    favorites.insert(id, record);
    const FollowState *stored = m_followStates.find(id);
    const FollowState base = stored ? *stored : FollowState::initial(record, m_history.find(id));
    OrderedMap<FollowState> states = m_followStates;
    states.insert(id, base.observe(record).withStatus(status));
    co_await commitFollowList(std::move(favorites), std::move(states));
}

QCoro::Task<> LocalStore::markUpdatesRead(QString dramaId)
{
    const qint64 epoch = m_profileEpoch;
    std::function<FollowState(const FollowState &)> change = [](const FollowState &state) { return state.markRead(); };
    return queue([this, dramaId = std::move(dramaId), change = std::move(change), epoch] {
        return followStateStep(dramaId, change, false, epoch);
    });
}

QCoro::Task<> LocalStore::markSeriesSeasonRead(QString dramaId, QString noticeId)
{
    const qint64 epoch = m_profileEpoch;
    std::function<FollowState(const FollowState &)> change = [noticeId = std::move(noticeId)](const FollowState &state) {
        return state.markSeriesSeasonRead(noticeId);
    };
    return queue([this, dramaId = std::move(dramaId), change = std::move(change), epoch] {
        return followStateStep(dramaId, change, true, epoch);
    });
}

QCoro::Task<> LocalStore::followStateStep(QString dramaId, std::function<FollowState(const FollowState &)> change,
                                          bool onlyChanges, qint64 epoch)
{
    if (!isFavorite(dramaId) || m_profileEpoch != epoch)
        co_return;
    const FollowState *state = m_followStates.find(dramaId);
    if (!state)
        co_return;
    FollowState changed = change(*state);
    // A notice already read: nothing written, nobody woken.
    if (onlyChanges && changed == *state)
        co_return;
    OrderedMap<FollowState> states = m_followStates;
    states.insert(dramaId, std::move(changed));
    CommitOptions options;
    options.library.followStates = std::move(states);
    co_await commitLibrary({}, std::move(options));
}

// Refresh and series candidates.

QCoro::Task<> LocalStore::refreshDramas(QList<Drama> dramas)
{
    const qint64 epoch = m_profileEpoch;
    return queue([this, dramas = std::move(dramas), epoch] { return refreshStep(dramas, true, epoch); });
}

QCoro::Task<> LocalStore::refreshDrama(Drama drama)
{
    const qint64 epoch = m_profileEpoch;
    QList<Drama> dramas{std::move(drama)};
    return queue([this, dramas = std::move(dramas), epoch] { return refreshStep(dramas, false, epoch); });
}

QCoro::Task<> LocalStore::refreshStep(QList<Drama> dramas, bool collect, qint64 epoch)
{
    if (m_locked || blocked() || m_profileEpoch != epoch)
        co_return;
    QList<Drama> fresh;
    fresh.reserve(dramas.size());
    for (const Drama &drama : std::as_const(dramas)) {
        if (allowsSource(drama.source))
            fresh.append(drama);
    }
    // Merging into a library of thousands of follows and encoding it takes about a tenth of a second: it runs
    // on a pool thread, on copies that share their data.
    const StoreLibrary loaded{m_history, m_favorites, m_followStates, m_seriesCandidates};
    const StoreRefreshKeys keys{activeKey(store_keys::kFavorites), activeKey(store_keys::kHistory),
                                activeKey(store_keys::kFollowStates), activeKey(store_keys::kSeriesCandidates)};
    const auto merge = [loaded, stored = m_snapshot->values(), fresh = std::move(fresh), collect, keys,
                        memo = m_seriesMemo, writers = m_libraryWriters] {
        return refreshedLibrary(loaded, stored, fresh, collect, keys, memo, writers);
    };
    QFuture<StoreRefresh> merging = QtConcurrent::run(merge);
    // A refresh that writes reconciles the LAN document: one not read yet (after a switch or a reload) is read
    // on another pool thread while the merge runs, not after it.
    QCoro::Task<> reading = loadLanDocument();
    StoreRefresh refresh = co_await merging;
    try {
        co_await std::move(reading);
    } catch (const Failure &) {
        // The commit reads the document itself and fails with the reason.
    }
    // Locked meanwhile: the user's records are not written for whoever comes next.
    if (m_locked || blocked() || m_profileEpoch != epoch)
        co_return;
    m_seriesMemo = std::move(refresh.seriesMemo);
    m_libraryWriters = std::move(refresh.writers);
    if (refresh.values.isEmpty())
        co_return;
    CommitOptions options;
    options.library = std::move(refresh.maps);
    co_await commitLibrary(std::move(refresh.values), std::move(options));
}

QList<Drama> LocalStore::seriesDramasFor(const Drama &drama) const
{
    QList<Drama> result;
    if (!allowsSource(kPrimarySource) || drama.source != kPrimarySource)
        return result;
    OrderedMap<Drama> pool;
    const auto add = [&](const Drama &known) {
        if (allowsSource(known.source))
            pool.insert(known.id, known);
    };
    for (const auto &[id, candidate] : m_seriesCandidates)
        add(candidate);
    for (const auto &[id, favorite] : m_favorites)
        add(favorite);
    for (const auto &[id, entry] : m_history)
        add(entry.drama);

    const auto addNotice = [&](const SeriesSeasonNotice &notice) {
        if (!pool.contains(notice.id))
            pool.insert(notice.id, noticePlaceholder(notice));
    };
    if (const FollowState *own = isFavorite(drama.id) ? m_followStates.find(drama.id) : nullptr) {
        for (const SeriesSeasonNotice &notice : own->seriesSeasons)
            addNotice(notice);
    }
    for (const auto &[id, state] : m_followStates) {
        if (const SeriesSeasonNotice *notice = state.seriesSeason(drama.id))
            addNotice(*notice);
    }

    const Drama *own = pool.find(drama.id);
    result.append(own ? *own : drama);
    QList<NaturalTitleKey> keys;
    QList<Drama> others;
    for (const auto &[id, known] : pool) {
        if (id == drama.id)
            continue;
        others.append(known);
        keys.append(NaturalTitleKey(known.title));
    }
    QList<qsizetype> order(others.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return NaturalTitleKey::compare(keys.at(a), keys.at(b)) < 0;
    });
    for (const qsizetype i : order)
        result.append(others.at(i));
    return result;
}
