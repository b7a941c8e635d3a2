/*
 * Reads and writes the store's settings, with plain keys for device-wide values and activeKey()
 * for those of the current user. Getters check what they read and fall back to a default when the
 * store is blocked or the value is unusable. Simple setters hand one value to setting(). Changes
 * that depend on stored data are queued as steps, which compare the profile epoch taken at the
 * call with the current one, then commit and notify.
 */
#include "store/local_store.h"

#include "core/failures.h"
#include "store/stored_settings.h"
#include "store/stored_values.h"

// Device-wide and per-user settings of the store

namespace {

// A task that ends without doing work, for setters that ignore their input but must still return
// something to await.
QCoro::Task<> nothing()
{
    co_return;
}

// Delivers the error through the task, so the caller meets it when awaiting, as with a failed
// write. The co_return is never reached, but it makes this a coroutine; without it the exception
// would leave the call itself.
QCoro::Task<> failed(std::exception_ptr failure)
{
    std::rethrow_exception(failure);
    co_return;
}

} // namespace

QString LocalStore::displayMode() const
{
    const QString stored = blocked() ? QString() : textValue(store_keys::kDisplayMode).value_or(QString());
    // A stored value outside the known modes reads as "auto" and is left in the store as it is.
    return displayModes().contains(stored) ? stored : QStringLiteral("auto");
}

QCoro::Task<> LocalStore::setDisplayMode(QString mode)
{
    // An unknown mode is ignored without an error: the task succeeds and the old value stays.
    if (!displayModes().contains(mode))
        return nothing();
    return setting(store_keys::kDisplayMode, PreferenceValue::fromText(mode));
}

QString LocalStore::themeMode() const
{
    const QString stored = blocked() ? QString() : textValue(store_keys::kThemeMode).value_or(QString());
    return themeModes().contains(stored) ? stored : QStringLiteral("system");
}

QCoro::Task<> LocalStore::setThemeMode(QString mode)
{
    if (!themeModes().contains(mode))
        return nothing();
    return setting(store_keys::kThemeMode, PreferenceValue::fromText(mode));
}

bool LocalStore::autoExport() const
{
    // Reads as off while the store is locked, whatever is stored; the display and theme modes
    // above do not depend on the lock.
    return !m_locked && !blocked() && boolValue(store_keys::kAutoExport).value_or(false);
}

QCoro::Task<> LocalStore::setAutoExport(bool value)
{
    return setting(store_keys::kAutoExport, PreferenceValue::fromBool(value), true);
}

bool LocalStore::exportPosters() const
{
    return !m_locked && !blocked() && boolValue(store_keys::kExportPosters).value_or(false);
}

QCoro::Task<> LocalStore::setExportPosters(bool value)
{
    return setting(store_keys::kExportPosters, PreferenceValue::fromBool(value), true);
}

bool LocalStore::hideVip() const
{
    // The default is the reverse of the export switches: a blocked store or a missing value gives
    // true, so hiding is on until the user turns it off.
    return blocked() || boolValue(activeKey(store_keys::kHideVip)).value_or(true);
}

QCoro::Task<> LocalStore::setHideVip(bool value)
{
    return setting(activeKey(store_keys::kHideVip), PreferenceValue::fromBool(value));
}

QString LocalStore::source() const
{
    const QList<SourceSite> allowed = sources();
    if (allowed.isEmpty())
        return {};
    const QString stored = textValue(activeKey(store_keys::kSource)).value_or(QString());
    // The stored choice counts only while it is among the allowed sources. If it no longer is, the
    // first allowed one is returned and the stored value is not changed, so the choice comes back
    // if the source is allowed again.
    for (const SourceSite &site : allowed) {
        if (site.id == stored)
            return stored;
    }
    return allowed.first().id;
}

QCoro::Task<> LocalStore::setCatalogSource(QString source, bool allSources)
{
    // Taken at the call, not when the step runs: if the epoch is 4 here and 5 by then, the user
    // has changed and the step refuses to write.
    const qint64 epoch = m_profileEpoch;
    return queue([this, source = std::move(source), allSources, epoch] {
        return catalogSourceStep(source, allSources, epoch);
    });
}

// Takes its arguments by value because the coroutine may outlive the lambda that starts it.
// Permission is checked here, when the step runs, since it may have changed while the step waited.
QCoro::Task<> LocalStore::catalogSourceStep(QString source, bool allSources, qint64 epoch)
{
    if (!allowsSource(source) || m_profileEpoch != epoch)
        throw StateError(QStringLiteral("当前用户没有此站源权限"));
    // Starts from the current view, so changing the source keeps its other fields.
    CatalogView view = catalogView();
    view.allSources = allSources;
    SnapshotValues values;
    values.insertText(activeKey(store_keys::kSource), source);
    values.insert(activeKey(store_keys::kCatalogView), storedJson(view.toJson()));
    // Source and view go into one commit because they belong together. If it throws, the
    // notification below is skipped.
    co_await commit(std::move(values));
    notify(Change::Settings);
}

CatalogView LocalStore::catalogView() const
{
    if (m_locked || blocked())
        return {};
    return readCatalogView(utf8Value(activeKey(store_keys::kCatalogView)));
}

// An unknown release does not cancel the write: that filter is cleared and the rest of the view is
// stored.
QCoro::Task<> LocalStore::setCatalogView(CatalogView view)
{
    // The stored view only ever holds a release filter the catalogue knows.
    if (!CatalogView::isRelease(view.release))
        view.release.clear();
    return setting(activeKey(store_keys::kCatalogView), storedJson(view.toJson()));
}

QStringList LocalStore::recentSearches() const
{
    if (m_locked || blocked())
        return {};
    return readRecentSearches(utf8Value(activeKey(store_keys::kRecentSearches)));
}

QCoro::Task<> LocalStore::rememberSearch(QString text)
{
    text = text.trimmed();
    // Counts code points, not UTF-16 units, so an emoji outside the basic plane counts as 1 where
    // size() would give 2. A text of exactly the maximum length is still kept.
    if (text.isEmpty() || text.toUcs4().size() > kMaxSearchCodePoints)
        return nothing();
    const qint64 epoch = m_profileEpoch;
    return queue([this, text = std::move(text), epoch] { return rememberSearchStep(text, epoch); });
}

QCoro::Task<> LocalStore::rememberSearchStep(QString text, qint64 epoch)
{
    // A search typed by the previous user is not worth an error.
    if (m_locked || blocked() || m_profileEpoch != epoch)
        co_return;
    const QString normalized = normalizedSearchText(text);
    // Builds the list newest first. An old entry with the same normalized text is left out, so it
    // moves to the front in its new spelling: searching B with A, B, C stored gives B, A, C. When
    // the list is full, the oldest entries fall off.
    Json list = Json::array();
    list.push_back(json::toStd(text));
    for (const QString &entry : recentSearches()) {
        if (qsizetype(list.size()) == kMaxRecentSearches)
            break;
        if (normalizedSearchText(entry) != normalized)
            list.push_back(json::toStd(entry));
    }
    SnapshotValues values;
    values.insert(activeKey(store_keys::kRecentSearches), storedJson(list));
    co_await commit(std::move(values));
    notify(Change::Settings);
}

QCoro::Task<> LocalStore::clearRecentSearches()
{
    // Stores an empty JSON array instead of removing the key.
    return setting(activeKey(store_keys::kRecentSearches), PreferenceValue::fromText(QStringLiteral("[]")));
}

PlaybackPreferences LocalStore::playbackPreferences() const
{
    if (m_locked || blocked())
        return {};
    return readPlaybackPreferences(utf8Value(activeKey(store_keys::kPlayback)));
}

QCoro::Task<> LocalStore::setPlaybackPreferences(PlaybackPreferences preferences)
{
    const Json written = preferences.toJson();
    // Read back before queueing: an invalid record fails at once and nothing is written.
    try {
        (void)PlaybackPreferences::fromJson(written);
    } catch (...) {
        return failed(std::current_exception());
    }
    return setting(activeKey(store_keys::kPlayback), storedJson(written));
}

DownloadPreferences LocalStore::downloadPreferences() const
{
    if (m_locked || blocked())
        return {};
    return readDownloadPreferences(utf8Value(activeKey(store_keys::kDownloadPreferences)));
}

// Checks by the same read-back as the playback preferences, so a record that fromJson() refuses is
// never stored and the error arrives through the returned task.
QCoro::Task<> LocalStore::setDownloadPreferences(DownloadPreferences preferences)
{
    const Json written = preferences.toJson();
    try {
        (void)DownloadPreferences::fromJson(written);
    } catch (...) {
        return failed(std::current_exception());
    }
    return setting(activeKey(store_keys::kDownloadPreferences), storedJson(written));
}
