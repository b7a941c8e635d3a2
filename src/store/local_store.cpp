/*
 * Keeps the users, the active user and that user's library in memory, and puts changes to them
 * into the snapshot's record. A reading is built completely by readRecord before adopt installs
 * it; if it fails, block puts a locked placeholder user in its place. Settings and reloads run as
 * queued steps, and a setting checks the lock and the user again when its turn comes. Writes pass
 * through commit, which merges them into the full record, and listeners are notified afterwards.
 * m_profileEpoch rises when the users are blocked or replaced, which lets a step queued for an
 * earlier user be refused.
 */
#include "store/local_store.h"

#include "core/failures.h"
#include "store/stored_values.h"

#include <QtConcurrent>

#include <QCoroFuture>

namespace {

QString damagedMessage()
{
    return QStringLiteral("本地用户配置损坏，已锁定访问。原始记录已保留，请重新读取或从备份恢复。");
}

QString userChanged()
{
    return QStringLiteral("当前用户已变更，请重试");
}

} // namespace

LocalStore::LocalStore(std::shared_ptr<Preferences> preferences, PinHasher pinHasher, QObject *parent)
    : QObject(parent), m_preferences(std::move(preferences)), m_pinHasher(std::move(pinHasher))
{
    initialize();
}

// Leaves the store without a snapshot or users. open uses it and must finish readOffThread before
// handing the store out.
LocalStore::LocalStore(std::shared_ptr<Preferences> preferences, PinHasher pinHasher, Unread)
    : m_preferences(std::move(preferences)), m_pinHasher(std::move(pinHasher))
{
}

LocalStore::~LocalStore() = default;

QCoro::Task<std::unique_ptr<LocalStore>> LocalStore::open(std::shared_ptr<Preferences> preferences,
                                                          PinHasher pinHasher)
{
    std::unique_ptr<LocalStore> store(new LocalStore(std::move(preferences), std::move(pinHasher), Unread{}));
    // A damaged record does not throw here: the caller receives a store that is blocked.
    co_await store->readOffThread();
    co_return store;
}

LocalProfile LocalStore::profile() const
{
    for (const LocalProfile &profile : m_profiles) {
        if (profile.id == m_activeProfile)
            return profile;
    }
    // Reached when no listed user has the active id. A blocked store must not fall back to an
    // administrator, so it shows the placeholder.
    return blocked() ? LocalProfile::placeholder() : LocalProfile::administrator();
}

void LocalStore::dispose()
{
    // The flag silences later calls of notify, and the disconnect drops the receivers that are
    // already attached to the signal.
    m_disposed = true;
    disconnect(this, &LocalStore::changed, nullptr, nullptr);
}

QCoro::Task<> LocalStore::waitForQueuedWork()
{
    // The step is empty because the caller just wants its turn in the queue to come.
    return queue([]() -> QCoro::Task<> { co_return; });
}

void LocalStore::notify(Changes what)
{
    if (!m_disposed)
        Q_EMIT changed(what);
}

QString LocalStore::activeKey(const QString &name) const
{
    return profileKey(name, m_activeProfile);
}

std::optional<QString> LocalStore::textValue(const QString &key) const
{
    return m_snapshot ? m_snapshot->getString(key) : std::nullopt;
}

std::optional<QByteArray> LocalStore::utf8Value(const QString &key) const
{
    return m_snapshot ? m_snapshot->getUtf8(key) : std::nullopt;
}

std::optional<bool> LocalStore::boolValue(const QString &key) const
{
    return m_snapshot ? m_snapshot->getBool(key) : std::nullopt;
}

// A locked store refuses even when its active user is an administrator.
void LocalStore::requireAdmin() const
{
    if (m_locked || blocked() || !profile().admin)
        throw StateError(QStringLiteral("仅管理员可以修改此设置"));
}

// The blocked state has to be complete before loadLibrary runs, since that is what makes it empty
// the library. Raising the epoch last makes settings queued before the block fail.
void LocalStore::block(const QString &message)
{
    m_recoveryMessage = message;
    m_locked = true;
    m_profiles = {LocalProfile::placeholder()};
    m_activeProfile = kAdministratorId;
    // A blocked store loads no library, so this empties it.
    loadLibrary();
    ++m_profileEpoch;
}

void LocalStore::initialize()
{
    try {
        // Thrown so that an unreadable file takes the same path as a bad record. The handler shows
        // one general message and drops the details.
        if (const auto unreadable = m_preferences->readFailure())
            throw FormatError(*unreadable);
        const PreferenceMap cache = m_preferences->values();
        adopt(readRecord(cache), cache);
    } catch (...) {
        block(damagedMessage());
    }
}

QCoro::Task<> LocalStore::readOffThread()
{
    const PreferenceMap cache = m_preferences->values();
    std::optional<StoreReading> reading;
    if (!m_preferences->readFailure()) {
        try {
            // The worker gets a copy of the cache and returns a finished reading, so it touches no
            // member of the store. An exception leaves the reading empty, which leads to block
            // below.
            reading = co_await QtConcurrent::run(&LocalStore::readRecord, cache);
        } catch (...) {
        }
    }
    if (reading)
        adopt(std::move(*reading), cache);
    else
        block(damagedMessage());
}

StoreReading LocalStore::readRecord(const PreferenceMap &cache)
{
    StoreReading reading;
    reading.values = LocalSnapshot::decode(cache);
    const SnapshotValues &values = reading.values;
    if (const std::optional<QByteArray> stored = storedUtf8(values, store_keys::kProfiles)) {
        const Json list =
            json::parse(std::string_view(stored->constData(), size_t(stored->size())), QStringLiteral("用户配置无效"));
        reading.profiles = readProfiles(list);
    } else {
        // Data of users without the user list would be handed to the wrong people.
        for (const QString &key : values.keys()) {
            if (key == store_keys::kActiveProfile || key.startsWith(store_keys::kProfilePrefix))
                throw FormatError(QStringLiteral("已有用户配置缺失"));
        }
        // Neither a list nor a trace of other users exists, so the data belongs to a single
        // administrator. Bare keys stay in the values.
        reading.profiles = {LocalProfile::administrator()};
    }

    const std::optional<QByteArray> active = storedUtf8(values, store_keys::kActiveProfile);
    reading.activeProfile = active ? QString::fromUtf8(*active) : kAdministratorId;
    const bool known = std::any_of(reading.profiles.cbegin(), reading.profiles.cend(),
                                   [&](const LocalProfile &profile) { return profile.id == reading.activeProfile; });
    // An active id that is not listed moves to the first administrator. With u1, the
    // administrators u2 and u3, and a stored id of u9, the result is u2. If no administrator is
    // listed, the id stays unknown and profile() supplies the fallback.
    if (!known) {
        for (const LocalProfile &profile : std::as_const(reading.profiles)) {
            if (profile.admin) {
                reading.activeProfile = profile.id;
                break;
            }
        }
    }
    // Read last because the library belongs to the active user settled above.
    reading.library = readLibrary(values, reading.activeProfile);
    return reading;
}

void LocalStore::adopt(StoreReading reading, const PreferenceMap &cache)
{
    // A new object is made instead of refilling the old one, because a commit in progress may
    // still hold that one.
    auto snapshot = std::make_shared<LocalSnapshot>(m_preferences);
    snapshot->adoptValues(std::move(reading.values), cache);
    m_snapshot = std::move(snapshot);
    m_profiles = std::move(reading.profiles);
    m_activeProfile = std::move(reading.activeProfile);
    m_recoveryMessage.reset();
    // profile() looks through the users and the active id, so both must be in place before the
    // lock is worked out.
    m_locked = forceLogin() && profile().isProtected();
    loadSourceGate();
    takeLibrary(std::move(reading.library));
}

QCoro::Task<> LocalStore::commit(SnapshotValues values, CommitOptions options)
{
    // Held for the whole write, whatever replaces the store's snapshot meanwhile.
    const std::shared_ptr<LocalSnapshot> snapshot = m_snapshot;
    if (!snapshot)
        throw StateError(QStringLiteral("请先恢复本地配置"));

    // With replace, keys that are not passed in disappear from the record; otherwise they carry
    // over from the current values.
    SnapshotValues merged = options.replace ? SnapshotValues() : snapshot->values();
    // Removal comes before insertion, so a key named in both ends up with its new value.
    for (const QString &key : options.remove)
        merged.remove(key);
    for (const auto &entry : values)
        merged.insert(entry.key, entry.value);

    const bool tracked = options.trackSync && !options.replace;
    QStringList changedKeys;
    std::optional<StoreLanTracking> document;
    const QString documentKey = activeKey(store_keys::kLanRecords);
    if (tracked) {
        // Removed keys count as changes too, so deleting the favourites raises the sync revision
        // just as editing them does.
        changedKeys = values.keys() + options.remove;
        QCoro::Task<std::optional<StoreLanTracking>> tracking =
            trackLanChanges(merged, options.clearSyncProgress, changedKeys, options.library);
        document = co_await std::move(tracking);
        // Written in the same commit as the library change it follows.
        if (document)
            merged.insert(documentKey, PreferenceValue::fromUtf8(document->text));
    }
    // decode refuses a record without the user list, so the list in memory fills the gap, for
    // instance on the first commit of a new installation.
    if (!merged.contains(store_keys::kProfiles))
        merged.insert(store_keys::kProfiles, PreferenceValue::fromUtf8(encodeProfiles(m_profiles)));
    if (!merged.contains(store_keys::kActiveProfile))
        merged.insertText(store_keys::kActiveProfile, m_activeProfile);

    try {
        // A StateError passes straight through: the old record is still in place, so the store is
        // not blocked, and the cache and revisions below stay unchanged.
        co_await snapshot->commit(std::move(merged));
    } catch (const SnapshotRecoveryRequired &) {
        block(QStringLiteral("无法确认本地配置保存结果，已锁定访问；请重新读取配置或恢复备份"));
        notify(kEverything);
        throw;
    }

    if (document) {
        // The reconciled document is what is stored now; parsing it again would only rebuild it.
        m_lanDocument = LanCache{documentKey, std::move(document->text), std::move(document->document)};
    }
    if (tracked) {
        const QStringList library{activeKey(store_keys::kFavorites), activeKey(store_keys::kHistory),
                                  activeKey(store_keys::kFollowStates)};
        const bool libraryChanged = std::any_of(changedKeys.cbegin(), changedKeys.cend(),
                                                [&](const QString &key) { return library.contains(key); });
        if (libraryChanged) {
            // Raised after the write, so a failed commit does not count. An urgent change to the
            // history raises both counters by one, while a change to the recent searches raises
            // neither.
            ++m_syncRevision;
            if (options.syncUrgent)
                ++m_urgentSyncRevision;
        }
    }
}

QCoro::Task<> LocalStore::setting(QString key, PreferenceValue value, bool admin)
{
    // Taken when the call is made, not when the step runs. If it is 4 here and a block raises it
    // to 5 before the step's turn, the setting is refused and not written for the wrong user.
    const qint64 epoch = m_profileEpoch;
    return queue([this, key = std::move(key), value = std::move(value), admin, epoch] {
        // settingStep takes its parameters by value, so its coroutine owns copies that do not
        // depend on the lambda staying alive.
        return settingStep(key, value, admin, epoch);
    });
}

QCoro::Task<> LocalStore::settingStep(QString key, PreferenceValue value, bool admin, qint64 epoch)
{
    if (admin)
        requireAdmin();
    if (m_locked || blocked() || m_profileEpoch != epoch)
        throw StateError(userChanged());
    SnapshotValues values;
    const Change what = key == activeKey(store_keys::kLanSettings) ? Change::Lan : Change::Settings;
    values.insert(key, std::move(value));
    co_await commit(std::move(values));
    // A failed commit throws past this line, so listeners do not hear of a setting that was not
    // saved.
    notify(what);
}

QCoro::Task<> LocalStore::reload()
{
    return queue([this] { return reloadStep(); });
}

QCoro::Task<> LocalStore::reloadStep()
{
    const bool wasBlocked = blocked();
    const std::optional<QByteArray> oldProfiles = wasBlocked ? std::nullopt : utf8Value(store_keys::kProfiles);
    const QString oldActive = m_activeProfile;
    // adopt works the lock out afresh, which would lock a protected user who has already signed
    // in. The old state is kept so it can be put back when the user is the same.
    const bool wasLocked = m_locked;

    bool changed = true;
    try {
        changed = co_await m_preferences->reload();
    } catch (...) {
        // A damaged file: reading the record below fails and blocks the store.
        changed = true;
    }

    // The file unchanged since the preferences last read or wrote it says nothing of this store: another store
    // over the same preferences may have written since this one last read.
    if (!changed && !wasBlocked && m_snapshot && m_snapshot->isCurrent()) {
        // Everything built from the record still holds.
        m_locked = wasLocked;
        notify(kEverything);
        co_return;
    }

    // Decoding a record of many megabytes runs on a worker.
    co_await readOffThread();

    const std::optional<QByteArray> newProfiles = blocked() ? std::nullopt : utf8Value(store_keys::kProfiles);
    // The same list, byte for byte, and the same active id mean that the session goes on: the lock
    // is put back and queued settings keep a valid epoch.
    if (!blocked() && newProfiles == oldProfiles && m_activeProfile == oldActive) {
        m_locked = wasLocked;
        notify(kEverything);
        co_return;
    }
    // If the reading failed, block has already raised the epoch once. The second rise does no
    // harm, because epochs are compared just for being equal.
    ++m_profileEpoch;
    notify(kEverything);
}
