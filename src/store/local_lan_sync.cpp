#include "store/local_store.h"

#include "core/clock.h"
#include "core/failures.h"
#include "store/stored_lan.h"
#include "store/stored_library.h"
#include "store/stored_values.h"

#include <QtConcurrent>

#include <QCoroFuture>

#include <algorithm>

// The store's side of LAN synchronisation: the user's record document kept in step with the library, the records
// a synchronisation agreed on, conflicts the user settles, receipts of applied operations and the LAN settings

namespace {

QString userChanged()
{
    return QStringLiteral("当前用户已变更");
}

// The document's stored text, written off the UI thread: up to 25,000 records. The frame keeps the document alive
// meanwhile.
QCoro::Task<QByteArray> lanDocumentText(LanDocument document)
{
    const LanDocument *written = &document;
    const auto write = [written] { return QByteArray::fromStdString(written->text()); };
    QFuture<QByteArray> text = QtConcurrent::run(write);
    co_return co_await text;
}

// The very same stored text, not merely an equal one: a cheap test that the record has not been written since.
bool sameText(const std::optional<QByteArray> &a, const std::optional<QByteArray> &b)
{
    if (!a || !b)
        return !a && !b;
    return a->constData() == b->constData() && a->size() == b->size();
}

// Copies of the library that records are applied to. Removals are made in one pass at the end: removing from an
// ordered map shifts every later entry, and a synchronisation may unfollow thousands of dramas.
class LibraryEdit
{
public:
    LibraryEdit(OrderedMap<Drama> favorites, OrderedMap<FollowState> states, OrderedMap<WatchEntry> history)
        : favorites(std::move(favorites)), states(std::move(states)), history(std::move(history))
    {
    }

    // A followed record sets the favourite, its follow state (keeping the season notices found here) and the
    // resume point; any other record, a conflicting member cell included, removes the favourite and its state
    // and leaves the resume point alone. Each drama once per edit.
    void apply(const LanRecord &record)
    {
        const QString &id = record.id();
        if (!record.followed()) {
            m_unfollowed.insert(id);
            return;
        }
        favorites.insert(id, record.drama());
        const FollowState *existing = states.find(id);
        FollowState state = record.following();
        if (existing)
            state.seriesSeasons = existing->seriesSeasons;
        states.insert(id, state);
        // Kept as a reload would read it back.
        std::optional<WatchEntry> watch = record.watch();
        if (watch)
            watch = storableWatch(std::move(*watch));
        if (watch)
            history.insert(id, std::move(*watch));
        else
            m_unwatched.insert(id);
    }

    void finish()
    {
        favorites = without(favorites, m_unfollowed);
        states = without(states, m_unfollowed);
        history = without(history, m_unwatched);
        m_unfollowed.clear();
        m_unwatched.clear();
    }

    OrderedMap<Drama> favorites;
    OrderedMap<FollowState> states;
    OrderedMap<WatchEntry> history;

private:
    template<typename V>
    static OrderedMap<V> without(const OrderedMap<V> &map, const QSet<QString> &ids)
    {
        if (!std::any_of(ids.cbegin(), ids.cend(), [&](const QString &id) { return map.contains(id); }))
            return map;
        OrderedMap<V> kept;
        kept.reserve(map.size());
        for (const auto &[id, value] : map) {
            if (!ids.contains(id))
                kept.insert(id, value);
        }
        return kept;
    }

    QSet<QString> m_unfollowed;
    QSet<QString> m_unwatched;
};

} // namespace

// The record document.

QCoro::Task<LanDocument> LocalStore::lanDocument() const
{
    const qint64 epoch = m_profileEpoch;
    co_await loadLanDocument();
    if (m_profileEpoch != epoch)
        throw StateError(userChanged());
    co_return cachedLanDocument()->copy();
}

const LanDocument *LocalStore::cachedLanDocument() const
{
    const QString key = activeKey(store_keys::kLanRecords);
    if (m_lanDocument && m_lanDocument->key == key && sameText(m_lanDocument->stored, utf8Value(key)))
        return &m_lanDocument->document;
    return nullptr;
}

QCoro::Task<> LocalStore::loadLanDocument() const
{
    // Until the cache holds what is stored now: a commit or a switch may land while the document is read.
    while (true) {
        if (m_locked || blocked())
            throw StateError(QStringLiteral("请先解锁当前用户"));
        if (cachedLanDocument())
            co_return;
        const QString key = activeKey(store_keys::kLanRecords);
        const std::optional<QByteArray> stored = utf8Value(key);
        // 25,000 records take half a second to read.
        const auto read = [stored, favorites = m_favorites, history = m_history, states = m_followStates] {
            if (stored)
                return LanDocument::fromText(*stored);
            // Not stored here: until a commit writes it, a reload makes another one with another replica id.
            LanDocument document = LanDocument::empty();
            document.reconcile(favorites, history, {}, {}, states);
            return document;
        };
        QFuture<LanDocument> reading = QtConcurrent::run(read);
        LanDocument document = co_await reading;
        // A document another reader cached first is kept: an unstored one would otherwise change its replica id.
        if (!m_locked && !blocked() && !cachedLanDocument() && activeKey(store_keys::kLanRecords) == key
            && sameText(stored, utf8Value(key)))
            m_lanDocument = LanCache{key, stored, std::move(document)};
    }
}

void LocalStore::dropLanDocument()
{
    // The library was read again, so the document is too, unless what is stored under its key is the very text
    // it was read from or written as. That holds across a switch away and back: the user's next refresh does not
    // read the whole document again. Only the active user's key is ever looked up in it.
    if (!m_lanDocument)
        return;
    const bool current = !blocked() && m_lanDocument->stored
                         && sameText(m_lanDocument->stored, utf8Value(m_lanDocument->key));
    if (!current)
        m_lanDocument.reset();
}

std::optional<WatchEntry> LocalStore::lanWatch(const QString &dramaId) const
{
    const LanDocument *document = cachedLanDocument();
    const LanRecord *record = document ? document->record(dramaId) : nullptr;
    return record ? record->watch() : std::nullopt;
}

QSet<QString> LocalStore::lanRecordIds() const
{
    const LanDocument *document = cachedLanDocument();
    if (!document)
        return {};
    const QStringList ids = document->records().keys();
    return QSet<QString>(ids.cbegin(), ids.cend());
}

QCoro::Task<std::optional<StoreLanTracking>> LocalStore::trackLanChanges(SnapshotValues values,
                                                                         QSet<QString> clearProgress,
                                                                         QStringList changedKeys,
                                                                         StoreLibraryMaps library)
{
    if (m_locked || blocked())
        co_return std::nullopt;
    const QString favoritesKey = activeKey(store_keys::kFavorites);
    const QString historyKey = activeKey(store_keys::kHistory);
    const QString statesKey = activeKey(store_keys::kFollowStates);
    const bool favoritesChanged = changedKeys.contains(favoritesKey);
    const bool historyChanged = changedKeys.contains(historyKey);
    const bool statesChanged = changedKeys.contains(statesKey);
    if (!favoritesChanged && !historyChanged && !statesChanged)
        co_return std::nullopt;

    // Everything below works on copies that share their data, so it runs on a pool thread: a library that fills
    // the record takes tens of milliseconds to reconcile the first time after it is read.
    StoreLibraryMaps loaded{m_favorites, m_history, m_followStates, std::nullopt};
    LanDocument base = co_await lanDocument();
    const auto track = [base = std::move(base), values = std::move(values), clearProgress = std::move(clearProgress),
                        library = std::move(library), loaded = std::move(loaded), favoritesKey, historyKey, statesKey,
                        favoritesChanged, historyChanged, statesChanged] {
        // The library as it reads after this commit: a written key from the map it was encoded from (or, without
        // one, from the value itself), an untouched key as loaded now.
        const OrderedMap<Drama> favorites = !favoritesChanged ? *loaded.favorites
                                            : library.favorites ? *library.favorites
                                                                : readDramas(storedUtf8(values, favoritesKey));
        const OrderedMap<WatchEntry> history = !historyChanged ? *loaded.history
                                               : library.history ? *library.history
                                                                 : readHistory(storedUtf8(values, historyKey));
        OrderedMap<FollowState> states;
        if (statesChanged && library.followStates)
            states = *library.followStates;
        else if (statesChanged || favoritesChanged)
            states = readFollowStates(storedUtf8(values, statesKey), favorites, history);
        else
            states = *loaded.followStates;
        StoreLanTracking tracking{base, {}};
        tracking.document.reconcile(favorites, history, *loaded.history, *loaded.favorites, states, clearProgress);
        tracking.text = QByteArray::fromStdString(tracking.document.text());
        return tracking;
    };
    QFuture<StoreLanTracking> tracked = QtConcurrent::run(track);
    co_return co_await tracked;
}

QCoro::Task<> LocalStore::commitLanDocument(SnapshotValues values, LanDocument document, CommitOptions options)
{
    const QString key = activeKey(store_keys::kLanRecords);
    QCoro::Task<QByteArray> encoding = lanDocumentText(document);
    const QByteArray text = co_await std::move(encoding);
    values.insert(key, PreferenceValue::fromUtf8(text));
    co_await commit(std::move(values), std::move(options));
    m_lanDocument = LanCache{key, text, std::move(document)};
}

QCoro::Task<> LocalStore::commitLanLibrary(SnapshotValues values, LanDocument document, CommitOptions options)
{
    QCoro::Task<> putting = putLibrary(values, options.library);
    co_await std::move(putting);
    const StoreLibraryMaps maps = options.library;
    const QStringList changedKeys = values.keys();
    QCoro::Task<> writing = commitLanDocument(std::move(values), std::move(document), std::move(options));
    co_await std::move(writing);
    adoptLibrary(maps, changedKeys);
}

QCoro::Task<> LocalStore::ensureLanRecords()
{
    const qint64 epoch = m_profileEpoch;
    return queue([this, epoch] { return ensureLanStep(epoch); });
}

QCoro::Task<> LocalStore::ensureLanStep(qint64 epoch)
{
    if (m_locked || blocked() || m_profileEpoch != epoch)
        throw StateError(userChanged());
    CommitOptions options;
    options.trackSync = false;
    LanDocument document = co_await lanDocument();
    QCoro::Task<> writing = commitLanDocument(SnapshotValues(), std::move(document), std::move(options));
    co_await std::move(writing);
}

// Applying a synchronisation.

QCoro::Task<> LocalStore::applyLanRecords(QString baseHash, qint64 epoch, std::function<bool()> stillValid,
                                          QString operation, QList<LanRecord> records, QSet<QString> sources)
{
    return queue([this, baseHash = std::move(baseHash), epoch, stillValid = std::move(stillValid),
                   operation = std::move(operation), records = std::move(records), sources = std::move(sources)] {
        return applyLanStep(baseHash, epoch, stillValid, operation, records, sources);
    });
}

QCoro::Task<> LocalStore::applyLanStep(QString baseHash, qint64 epoch, std::function<bool()> stillValid,
                                       QString operation, QList<LanRecord> records, QSet<QString> sources)
{
    const auto allowed = [&] {
        return !sources.isEmpty() && std::all_of(sources.cbegin(), sources.cend(),
                                                 [this](const QString &source) { return allowsSource(source); });
    };
    // The session's own check runs here, at the task's turn: a session that ended while it waited writes nothing.
    if (m_locked || blocked() || m_profileEpoch != epoch || !allowed() || !stillValid || !stillValid())
        throw StateError(QStringLiteral("当前用户或站源权限已变更，请重新连接"));
    if (lanReceipt(operation))
        co_return;
    LanDocument document = co_await lanDocument();
    if (document.hashFor(sources) != baseHash)
        throw StateError(QStringLiteral("记录刚刚发生变化，请重新同步或预览"));
    if (records.size() > kLanMaxRecords)
        throw FormatError(QStringLiteral("同步记录数量无效"));
    QSet<QString> ids;
    ids.reserve(records.size());
    for (const LanRecord &record : std::as_const(records)) {
        if (ids.contains(record.id()))
            throw FormatError(QStringLiteral("同步记录数量无效"));
        ids.insert(record.id());
    }

    LibraryEdit edit(m_favorites, m_followStates, m_history);
    for (const LanRecord &received : std::as_const(records)) {
        if (!sources.contains(received.drama().source))
            throw StateError(QStringLiteral("同步包含本次范围外的站源"));
        // Read back from its own JSON, so that nothing the reader would refuse is stored.
        const LanRecord record = LanRecord::fromJson(received.toJson());
        document.setRecord(record);
        edit.apply(record);
    }
    edit.finish();
    if (edit.favorites.size() > kMaxFavorites || document.records().size() > kLanMaxRecords)
        throw StateError(QStringLiteral("合并后的追剧记录超过本机上限，原记录已保留"));

    LanJson::List receipts = readLanReceipts(utf8Value(activeKey(store_keys::kLanReceipts)));
    const QString savedAt =
        QString::fromStdString(DateTime::fromQDateTime(Clock::instance().now()).toUtc().toIsoString());
    appendLanReceipt(receipts, operation, document.hashFor(sources), savedAt);

    SnapshotValues values;
    values.insert(activeKey(store_keys::kLanReceipts),
                  PreferenceValue::fromUtf8(encodeLanReceipts(std::move(receipts))));
    CommitOptions options;
    options.trackSync = false;
    options.library = StoreLibraryMaps{edit.favorites, newestHistory(edit.history), edit.states, std::nullopt};
    QCoro::Task<> writing = commitLanLibrary(std::move(values), std::move(document), std::move(options));
    co_await std::move(writing);
    notify(Change::Library | Change::Lan);
}

std::optional<LanJson> LocalStore::lanReceipt(const QString &operation) const
{
    return findLanReceipt(readLanReceipts(utf8Value(activeKey(store_keys::kLanReceipts))), operation);
}

// Conflicts.

QCoro::Task<> LocalStore::resolveLanConflict(QString dramaId, QString field, LanValue value, QString recordHash)
{
    const qint64 epoch = m_profileEpoch;
    return queue([this, dramaId = std::move(dramaId), field = std::move(field), value = std::move(value),
                   recordHash = std::move(recordHash), epoch] {
        return resolveLanStep(dramaId, field, value, recordHash, epoch);
    });
}

QCoro::Task<> LocalStore::resolveLanStep(QString dramaId, QString field, LanValue value, QString recordHash,
                                         qint64 epoch)
{
    if (m_locked || blocked() || m_profileEpoch != epoch)
        throw StateError(userChanged());
    LanDocument document = co_await lanDocument();
    const LanRecord *found = document.record(dramaId);
    const LanCell *cell = found ? found->field(field) : nullptr;
    if (cell == nullptr || found->hash() != recordHash || !allowsSource(found->drama().source))
        throw StateError(QStringLiteral("记录已更新，请重新选择"));
    const QList<LanValue> &candidates = cell->candidates();
    const bool offered = std::any_of(candidates.cbegin(), candidates.cend(), [&](const LanValue &candidate) {
        return candidate.sortText() == value.sortText();
    });
    if (!offered)
        throw StateError(QStringLiteral("此冲突选项已失效"));
    const LanCell chosen = document.edit(*cell, value.value());
    const LanRecord record = found->withField(field, chosen);
    document.setRecord(record);

    LibraryEdit edit(m_favorites, m_followStates, m_history);
    edit.apply(record);
    edit.finish();
    // Choosing "followed" adds a favourite, which the follow list's own limit still holds.
    if (edit.favorites.size() > kMaxFavorites && edit.favorites.size() > m_favorites.size())
        throw StateError(QStringLiteral("追剧数量已达上限，请先整理追剧"));
    CommitOptions options;
    options.trackSync = false;
    options.library = StoreLibraryMaps{edit.favorites, newestHistory(edit.history), edit.states, std::nullopt};
    QCoro::Task<> writing = commitLanLibrary(SnapshotValues(), std::move(document), std::move(options));
    co_await std::move(writing);
    // A local change for the LAN link to carry to the other device, as a tracked library commit counts.
    ++m_syncRevision;
    ++m_urgentSyncRevision;
    notify(Change::Library | Change::Lan);
}

// Settings.

LanJson::Object LocalStore::lanSettings() const
{
    if (m_locked || blocked())
        return {};
    return readLanSettings(utf8Value(activeKey(store_keys::kLanSettings)));
}

QCoro::Task<> LocalStore::saveLanSettings(LanJson::Object settings)
{
    return setting(activeKey(store_keys::kLanSettings),
                   PreferenceValue::fromUtf8(encodeLanSettings(std::move(settings))));
}
