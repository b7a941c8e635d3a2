#pragma once

#include "data/catalog/catalog_view.h"
#include "data/catalog/hongguo_series.h"
#include "store/backup_document.h"
#include "store/download_preferences.h"
#include "core/follow_state.h"
#include "core/json.h"
#include "data/lan/lan_sync_models.h"
#include "store/local_profiles.h"
#include "store/local_snapshot.h"
#include "core/drama.h"
#include "core/watch_entry.h"
#include "core/ordered_map.h"
#include "store/playback_preferences.h"
#include "store/preferences_file.h"
#include "store/store_keys.h"
#include "store/stored_library.h"
#include "store/stored_settings.h"
#include "core/serial_queue.h"
#include "core/source_site.h"
#include "core/store_access.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

// The library maps a commit's values were encoded from, so that the LAN tracking inside the commit takes them
// as they are instead of decoding what was just encoded. A changed key without its map is read from the values.
struct StoreLibraryMaps {
    std::optional<OrderedMap<Drama>> favorites;
    std::optional<OrderedMap<WatchEntry>> history;
    std::optional<OrderedMap<FollowState>> followStates;
    // As they read back from their text (sorted, limited), which goes with them: never encoded from the map.
    std::optional<OrderedMap<Drama>> seriesCandidates;
};

// A reconciled record document and its stored text.
struct StoreLanTracking {
    LanDocument document;
    QByteArray text;
};

// What the record reads as for the store: its values, the users, the active user and that user's library.
struct StoreReading {
    SnapshotValues values;
    QList<LocalProfile> profiles;
    QString activeProfile;
    StoreLibrary library;
};

// Options of LocalStore::commit.
struct StoreCommitOptions {
    // Keys to delete.
    QStringList remove;
    // Start from an empty record instead of the current one.
    bool replace = false;
    // LAN tracking and counting of library changes.
    bool trackSync = true;
    // A library change also raises the urgent counter.
    bool syncUrgent = true;
    // Drama ids whose synchronised progress is cleared.
    QSet<QString> clearSyncProgress;
    // What the library keys among the values were encoded from.
    StoreLibraryMaps library;
};

// The single owner of local user data: the active user and the lock, settings, the per-user library and LAN
// bookkeeping, all kept in the preferences record. Every change runs as one task of a serial queue and is written
// whole; getters read the current state at once and never wait for the queue. Lives on the UI loop.
class LocalStore : public QObject, public StoreAccess
{
    Q_OBJECT

public:
    // Hashes a PIN with a salt into 64 lowercase hex digits, off the UI thread.
    using PinHasher = std::function<QCoro::Task<QString>(QString pin, QString salt)>;

    using CommitOptions = StoreCommitOptions;

    // What a notification says changed, so that a screen re-reads only what it shows.
    enum class Change { Profiles = 1, Settings = 2, Library = 4, Lan = 8 };
    Q_DECLARE_FLAGS(Changes, Change)
    Q_FLAG(Changes)
    // A switch, lock, reload or recovery: everything read before may be another user's.
    static constexpr Changes kEverything = Changes::fromInt(0xf);

    // Reads the record at once; a record that cannot be read leaves the store blocked, never throws.
    explicit LocalStore(std::shared_ptr<Preferences> preferences, PinHasher pinHasher = {},
                        QObject *parent = nullptr);
    ~LocalStore() override;

    // The same, with the record read on a pool thread: a record of many megabytes takes a good part of a second.
    [[nodiscard]] static QCoro::Task<std::unique_ptr<LocalStore>> open(std::shared_ptr<Preferences> preferences,
                                                                       PinHasher pinHasher = {});

    // StoreAccess
    [[nodiscard]] bool locked() const override { return m_locked; }
    [[nodiscard]] bool blocked() const override { return m_recoveryMessage.has_value(); }
    [[nodiscard]] qint64 profileEpoch() const override { return m_profileEpoch; }
    [[nodiscard]] bool allowsSource(const QString &source) const override;
    [[nodiscard]] bool canDownload() const override;
    [[nodiscard]] bool activeProfileIsAdmin() const override { return profile().admin; }

    // The message shown while the store waits for recovery; none when it does not.
    [[nodiscard]] const std::optional<QString> &recoveryMessage() const noexcept { return m_recoveryMessage; }
    // +1 per committed change of the active profile's library; the urgent one unless marked not urgent.
    [[nodiscard]] qint64 syncRevision() const noexcept { return m_syncRevision; }
    [[nodiscard]] qint64 urgentSyncRevision() const noexcept { return m_urgentSyncRevision; }
    [[nodiscard]] QList<LocalProfile> profiles() const { return m_profiles; }
    [[nodiscard]] const QString &activeProfile() const noexcept { return m_activeProfile; }
    // The active profile.
    [[nodiscard]] LocalProfile profile() const;
    // The active user must unlock at start-up.
    [[nodiscard]] bool forceLogin() const;
    [[nodiscard]] bool disposed() const noexcept { return m_disposed; }

    // Users, PINs and permissions.
    // The visible sources the active user may use; empty while locked or blocked.
    [[nodiscard]] QList<SourceSite> sources() const;
    [[nodiscard]] bool sourcesUnlocked() const noexcept { return m_sourcesUnlocked; }
    QCoro::Task<> setForceLogin(bool value);
    // Switches to the user, checking the PIN; switching to the active user unlocks a locked store.
    QCoro::Task<> switchProfile(QString id, QString pin);
    // Locks the store when the active user has a PIN.
    void lock();
    // Creates (no or unknown id) or edits a user; `pin` none keeps the PIN, "" removes it.
    QCoro::Task<> saveProfile(std::optional<QString> id, QString name, std::optional<QString> pin, QStringList sources,
                              bool download);
    QCoro::Task<> deleteProfile(QString id);

    // Settings. Getters read the record at every call and never fail: unreadable values read as defaults.
    // Device-wide: "auto", "television" or "standard".
    [[nodiscard]] QString displayMode() const;
    // Other values are ignored.
    QCoro::Task<> setDisplayMode(QString mode);
    // "light", "dark" or "system".
    [[nodiscard]] QString themeMode() const;
    QCoro::Task<> setThemeMode(QString mode);
    [[nodiscard]] bool autoExport() const;
    QCoro::Task<> setAutoExport(bool value);
    [[nodiscard]] bool exportPosters() const;
    QCoro::Task<> setExportPosters(bool value);
    // Per user.
    [[nodiscard]] bool hideVip() const;
    QCoro::Task<> setHideVip(bool value);
    // The chosen catalogue source when the user may still use it, else the first source the user may use.
    [[nodiscard]] QString source() const;
    QCoro::Task<> setCatalogSource(QString source, bool allSources);
    [[nodiscard]] CatalogView catalogView() const;
    QCoro::Task<> setCatalogView(CatalogView view);
    // Newest first, at most 20.
    [[nodiscard]] QStringList recentSearches() const;
    // Puts the trimmed text first, dropping an older entry equal to it under normalisation; blank texts and texts
    // over 80 code points are not remembered.
    QCoro::Task<> rememberSearch(QString text);
    QCoro::Task<> clearRecentSearches();
    [[nodiscard]] PlaybackPreferences playbackPreferences() const;
    // Fails at once with "播放偏好无效" when the record would not read back.
    QCoro::Task<> setPlaybackPreferences(PlaybackPreferences preferences);
    [[nodiscard]] DownloadPreferences downloadPreferences() const;
    // Fails at once with "下载偏好无效" when the record would not read back.
    QCoro::Task<> setDownloadPreferences(DownloadPreferences preferences);

    // The active user's library. Readers see only dramas of sources the user may use.
    // Resume points, newest first.
    [[nodiscard]] QList<WatchEntry> history() const;
    // Where to resume the drama; a followed drama without a local entry resumes where another device left it,
    // which may read the LAN record document first (off the UI thread). None when the user changed meanwhile.
    [[nodiscard]] QCoro::Task<std::optional<WatchEntry>> watched(QString dramaId) const;
    // Progress of an online episode; moves a followed drama's state on. Keeps the 300 newest entries.
    QCoro::Task<> saveWatch(WatchEntry entry);
    QCoro::Task<> removeHistory(QString dramaId);
    // Every resume point of the user, of hidden sources too.
    QCoro::Task<> clearHistory();
    // Progress in a finished local file; keeps the 300 most recently saved.
    QCoro::Task<> saveMediaWatch(QString mediaId, WatchEntry entry);
    [[nodiscard]] std::optional<WatchEntry> mediaWatched(const QString &mediaId) const;

    // Followed dramas, most recently followed first.
    [[nodiscard]] QList<Drama> favorites() const;
    [[nodiscard]] bool isFavorite(const QString &dramaId) const;
    [[nodiscard]] std::optional<FollowState> following(const QString &dramaId) const;
    // Follows or unfollows; at most 20,000 followed dramas.
    QCoro::Task<> toggleFavorite(Drama drama);
    // Follows when needed, then sets the status.
    QCoro::Task<> setFollowStatus(Drama drama, FollowStatus status);
    // Acknowledges new episodes and every season notice.
    QCoro::Task<> markUpdatesRead(QString dramaId);
    QCoro::Task<> markSeriesSeasonRead(QString dramaId, QString noticeId);

    // Merges fresh metadata into the library's copies; the list form also remembers primary-source dramas as
    // series candidates. Writes nothing when nothing changed.
    QCoro::Task<> refreshDramas(QList<Drama> dramas);
    QCoro::Task<> refreshDrama(Drama drama);
    // The drama first, then every other drama the library knows of the primary source's series, by natural title
    // order; empty for other sources.
    [[nodiscard]] QList<Drama> seriesDramasFor(const Drama &drama) const;

    // The LAN side of the active user's library.
    // A copy of the user's LAN record document, free to change; "请先解锁当前用户" while locked or blocked, and
    // "当前用户已变更" when the user changed meanwhile. The first call after the document was stored reads it on a
    // pool thread; a stored document that does not read fails with its format error.
    [[nodiscard]] QCoro::Task<LanDocument> lanDocument() const;
    // Stores the current document, so that its replica id (the user's LAN account) stays fixed.
    QCoro::Task<> ensureLanRecords();
    // Installs the records a synchronisation agreed on, once per operation id: refused when the session is no
    // longer current, the user may not use a source of `sources`, or the document's hash over `sources` is no
    // longer `baseHash`. `epoch` is the access epoch the session began under.
    QCoro::Task<> applyLanRecords(QString baseHash, qint64 epoch, std::function<bool()> stillValid, QString operation,
                                  QList<LanRecord> records, QSet<QString> sources);
    // The stored receipt {"operation", "hash", "savedAt"} of an applied operation.
    [[nodiscard]] std::optional<LanJson> lanReceipt(const QString &operation) const;
    // Settles a conflicting field ("member", "status" or "progress") of a record with one of its candidates.
    QCoro::Task<> resolveLanConflict(QString dramaId, QString field, LanValue value, QString recordHash);
    // The user's LAN settings; empty while locked or blocked; a stored value that is not a JSON object fails.
    [[nodiscard]] LanJson::Object lanSettings() const;
    QCoro::Task<> saveLanSettings(LanJson::Object settings);

    // Backups. Texts are UTF-8.
    // Every user's profile, settings and library; administrator only. Waits for the work queued before it.
    QCoro::Task<QByteArray> exportBackup();
    // The decoded backup, or the first fault as a format error, read on a pool thread (`readBackup`). Changes
    // nothing.
    [[nodiscard]] static QCoro::Task<ReadBackup> validateBackup(QByteArray text);
    // Replaces the whole record by the backup; administrator only. A backup already read is not read again.
    QCoro::Task<> importBackup(QByteArray text);
    QCoro::Task<> importBackup(ReadBackup backup);
    // The raw stored values, for safekeeping while the store is blocked; written on a pool thread, and refused
    // when the store was opened meanwhile.
    [[nodiscard]] QCoro::Task<QByteArray> exportRecoveryData() const;
    // Installs a backup into a blocked store once the administrator's PIN is proven.
    QCoro::Task<> recoverBackup(QByteArray text, QString pin);
    QCoro::Task<> recoverBackup(ReadBackup backup, QString pin);

    // Re-reads the record (another instance, or another store over the same preferences, may have written it),
    // as one queued task.
    QCoro::Task<> reload();
    // After this no listener is notified; queued tasks still finish.
    void dispose();

    // Settles once every task queued before it has settled, whether it succeeded or not.
    QCoro::Task<> waitForQueuedWork();

Q_SIGNALS:
    void changed(LocalStore::Changes what);

private:
    // Tests reach the store's state through one accessor of theirs.
    friend struct LocalStoreTestAccess;

    template<typename Step>
    auto queue(Step step) -> std::invoke_result_t<Step &>
    {
        return m_queue.run(std::move(step));
    }
    // Merges `values` into the record and writes it. Does not notify.
    QCoro::Task<> commit(SnapshotValues values, CommitOptions options = {});
    // The storage key of a per-user value of the active user.
    [[nodiscard]] QString activeKey(const QString &name) const;
    // The record's value under `key`; none when absent or of another type.
    [[nodiscard]] std::optional<QString> textValue(const QString &key) const;
    [[nodiscard]] std::optional<QByteArray> utf8Value(const QString &key) const;
    [[nodiscard]] std::optional<bool> boolValue(const QString &key) const;
    // A queued write of one value for the user active now; refused once the user changed or was locked.
    QCoro::Task<> setting(QString key, PreferenceValue value, bool admin = false);
    QCoro::Task<> settingStep(QString key, PreferenceValue value, bool admin, qint64 epoch);
    void requireAdmin() const;
    void notify(Changes what);
    void block(const QString &message);
    struct Unread {};
    LocalStore(std::shared_ptr<Preferences> preferences, PinHasher pinHasher, Unread);
    void initialize();
    // Reads the preferences' record; FormatError when it does not read. Any thread.
    [[nodiscard]] static StoreReading readRecord(const PreferenceMap &cache);
    // Takes a reading of `cache` as the store's state.
    void adopt(StoreReading reading, const PreferenceMap &cache);
    // Reads the record on a pool thread and adopts it; a record that does not read blocks the store.
    QCoro::Task<> readOffThread();
    QCoro::Task<> reloadStep();
    void loadSourceGate();
    // Rebuilds the in-memory library from the record.
    void loadLibrary();
    void takeLibrary(StoreLibrary library);
    // What the LAN record document adds to the library; the cached document only.
    [[nodiscard]] std::optional<WatchEntry> lanWatch(const QString &dramaId) const;
    [[nodiscard]] QSet<QString> lanRecordIds() const;
    // Forgets the parsed document unless it is the one stored right now under its user's key.
    void dropLanDocument();
    // The document reconciled with the library a commit writes (`values`, the complete new record), with its
    // stored text; none when the commit changes no library key of the active user, or while locked or blocked.
    // The commit stores it.
    [[nodiscard]] QCoro::Task<std::optional<StoreLanTracking>> trackLanChanges(SnapshotValues values,
                                                                               QSet<QString> clearProgress,
                                                                               QStringList changedKeys,
                                                                               StoreLibraryMaps library = {});
    QCoro::Task<> checkPin(LocalProfile profile, QString pin);
    QCoro::Task<> switchStep(QString id, QString pin);
    QCoro::Task<> saveStep(std::optional<QString> id, QString name, std::optional<QString> pin, QStringList sources,
                           bool download);
    QCoro::Task<> deleteStep(QString id);
    QCoro::Task<> installBackup(ReadBackup backup);
    QCoro::Task<> saveWatchStep(WatchEntry entry, qint64 epoch);
    QCoro::Task<> removeHistoryStep(QString dramaId, qint64 epoch);
    QCoro::Task<> clearHistoryStep(qint64 epoch);
    QCoro::Task<> saveMediaWatchStep(QString mediaId, WatchEntry entry, qint64 epoch);
    QCoro::Task<> toggleFavoriteStep(Drama drama, qint64 epoch);
    QCoro::Task<> setFollowStatusStep(Drama drama, FollowStatus status, qint64 epoch);
    QCoro::Task<> followStateStep(QString dramaId, std::function<FollowState(const FollowState &)> change,
                                  bool onlyChanges, qint64 epoch);
    // Writes the follow list and its states together, then reloads and notifies.
    QCoro::Task<> commitFollowList(OrderedMap<Drama> favorites, OrderedMap<FollowState> states);
    QCoro::Task<> refreshStep(QList<Drama> dramas, bool collect, qint64 epoch);
    // Puts the active user's "favorites", "followStates" and "history" (each in map order) of the maps given
    // into `values`, unless `values` holds the key already; encoded on a pool thread.
    QCoro::Task<> putLibrary(SnapshotValues &values, const StoreLibraryMaps &maps);
    // After a commit of `changedKeys`: takes the maps it was written from as the library, or reads the library
    // again where a changed key has none.
    void adoptLibrary(const StoreLibraryMaps &maps, const QStringList &changedKeys);
    // Puts the options' library maps into `values`, commits, adopts the maps and notifies.
    QCoro::Task<> commitLibrary(SnapshotValues values, CommitOptions options = {});
    QCoro::Task<> catalogSourceStep(QString source, bool allSources, qint64 epoch);
    QCoro::Task<> rememberSearchStep(QString text, qint64 epoch);
    // The cached document when it is the one stored now (or, none stored, the one made for it); else none.
    [[nodiscard]] const LanDocument *cachedLanDocument() const;
    // Makes the cache current: parses the stored document, or makes and reconciles one when none is stored, on
    // a pool thread. "请先解锁当前用户" while locked or blocked.
    QCoro::Task<> loadLanDocument() const;
    // Writes `values` with the document under the user's "lanRecords" and keeps the document as the cache.
    QCoro::Task<> commitLanDocument(SnapshotValues values, LanDocument document, CommitOptions options);
    // The same with the options' library maps put into `values` first and adopted after; does not notify.
    QCoro::Task<> commitLanLibrary(SnapshotValues values, LanDocument document, CommitOptions options);
    QCoro::Task<> ensureLanStep(qint64 epoch);
    QCoro::Task<> applyLanStep(QString baseHash, qint64 epoch, std::function<bool()> stillValid, QString operation,
                               QList<LanRecord> records, QSet<QString> sources);
    QCoro::Task<> resolveLanStep(QString dramaId, QString field, LanValue value, QString recordHash, qint64 epoch);
    QCoro::Task<> importStep(std::variant<QByteArray, ReadBackup> backup);
    QCoro::Task<> recoverStep(std::variant<QByteArray, ReadBackup> backup, QString pin);

    std::shared_ptr<Preferences> m_preferences;
    PinHasher m_pinHasher;
    std::shared_ptr<LocalSnapshot> m_snapshot;
    // The active user's parsed LAN document and the stored text it was read from or written as (none while the
    // document is not stored yet).
    struct LanCache {
        QString key;
        std::optional<QByteArray> stored;
        LanDocument document;
    };
    mutable std::optional<LanCache> m_lanDocument;
    qint64 m_syncRevision = 0;
    qint64 m_urgentSyncRevision = 0;
    OrderedMap<WatchEntry> m_history;
    OrderedMap<Drama> m_favorites;
    OrderedMap<FollowState> m_followStates;
    OrderedMap<Drama> m_seriesCandidates;
    // The last refresh's series observations, so that the next observes only the follows whose series moved.
    // Keyed by all an observation reads, so it holds across switches, locks and reloads.
    HongguoSeriesMemo m_seriesMemo;
    // What the library's keys were last written as: a change to a few records encodes only those.
    StoreLibraryWriters m_libraryWriters;
    SerialQueue m_queue;
    QList<LocalProfile> m_profiles;
    QString m_activeProfile = kAdministratorId;
    bool m_locked = false;
    bool m_disposed = false;
    std::optional<QString> m_recoveryMessage;
    qint64 m_profileEpoch = 0;
    int m_pinFailures = 0;
    bool m_sourcesUnlocked = false;
    QDateTime m_pinLockedUntil = QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime);
};

Q_DECLARE_OPERATORS_FOR_FLAGS(LocalStore::Changes)
