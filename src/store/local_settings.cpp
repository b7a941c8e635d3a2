#include "store/local_store.h"

#include "core/failures.h"

// ---------------------------------------------------------------------------------------------------------------
// Device-wide and per-user settings of the store

namespace {

QCoro::Task<> nothing()
{
    co_return;
}

QCoro::Task<> failed(std::exception_ptr failure)
{
    std::rethrow_exception(failure);
    co_return;
}

PreferenceValue jsonValue(const Json &value)
{
    return PreferenceValue::fromUtf8(QByteArray::fromStdString(json::dump(value)));
}

} // namespace

const QStringList &LocalStore::_displayModes()
{
    static const QStringList modes{QStringLiteral("auto"), QStringLiteral("television"), QStringLiteral("standard")};
    return modes;
}

const QStringList &LocalStore::_themeModes()
{
    static const QStringList modes{QStringLiteral("light"), QStringLiteral("dark"), QStringLiteral("system")};
    return modes;
}

std::optional<Json> LocalStore::_decodeStored(const std::optional<QByteArray> &stored, std::string_view fallback)
{
    try {
        if (!stored)
            return json::parse(fallback, {});
        return json::parse(std::string_view(stored->constData(), size_t(stored->size())), {});
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

QString LocalStore::displayMode() const
{
    const QString stored = blocked() ? QString() : _string(QStringLiteral("displayMode")).value_or(QString());
    return _displayModes().contains(stored) ? stored : QStringLiteral("auto");
}

QCoro::Task<> LocalStore::setDisplayMode(QString mode)
{
    if (!_displayModes().contains(mode))
        return nothing();
    return _setting(QStringLiteral("displayMode"), PreferenceValue::fromText(mode));
}

QString LocalStore::themeMode() const
{
    const QString stored = blocked() ? QString() : _string(QStringLiteral("themeMode")).value_or(QString());
    return _themeModes().contains(stored) ? stored : QStringLiteral("system");
}

QCoro::Task<> LocalStore::setThemeMode(QString mode)
{
    if (!_themeModes().contains(mode))
        return nothing();
    return _setting(QStringLiteral("themeMode"), PreferenceValue::fromText(mode));
}

bool LocalStore::autoExport() const
{
    return !m_locked && !blocked() && _bool(QStringLiteral("autoExport")).value_or(false);
}

QCoro::Task<> LocalStore::setAutoExport(bool value)
{
    return _setting(QStringLiteral("autoExport"), PreferenceValue::fromBool(value), true);
}

bool LocalStore::exportPosters() const
{
    return !m_locked && !blocked() && _bool(QStringLiteral("exportPosters")).value_or(false);
}

QCoro::Task<> LocalStore::setExportPosters(bool value)
{
    return _setting(QStringLiteral("exportPosters"), PreferenceValue::fromBool(value), true);
}

bool LocalStore::hideVip() const
{
    return blocked() || _bool(_key(QStringLiteral("hideVip"))).value_or(true);
}

QCoro::Task<> LocalStore::setHideVip(bool value)
{
    return _setting(_key(QStringLiteral("hideVip")), PreferenceValue::fromBool(value));
}

QString LocalStore::source() const
{
    const QList<SourceSite> allowed = sources();
    if (allowed.isEmpty())
        return {};
    const QString stored = _string(_key(QStringLiteral("source"))).value_or(QString());
    for (const SourceSite &site : allowed) {
        if (site.id == stored)
            return stored;
    }
    return allowed.first().id;
}

QCoro::Task<> LocalStore::setCatalogSource(QString source, bool allSources)
{
    const qint64 epoch = m_profileEpoch;
    return _queue([this, source = std::move(source), allSources, epoch] {
        return _catalogSourceStep(source, allSources, epoch);
    });
}

QCoro::Task<> LocalStore::_catalogSourceStep(QString source, bool allSources, qint64 epoch)
{
    if (!allowsSource(source) || m_profileEpoch != epoch)
        throw StateError(QStringLiteral("当前用户没有此站源权限"));
    CatalogView view = catalogView();
    view.allSources = allSources;
    SnapshotValues values;
    values.insertText(_key(QStringLiteral("source")), source);
    values.insert(_key(QStringLiteral("catalogView")), jsonValue(view.toJson()));
    co_await _commit(std::move(values));
    _notify();
}

CatalogView LocalStore::catalogView() const
{
    if (m_locked || blocked())
        return {};
    return _catalogViewFrom(_utf8(_key(QStringLiteral("catalogView"))));
}

CatalogView LocalStore::_catalogViewFrom(const std::optional<QByteArray> &text)
{
    const std::optional<Json> stored = _decodeStored(text, "{}");
    return stored ? CatalogView::fromJson(*stored) : CatalogView();
}

QCoro::Task<> LocalStore::setCatalogView(CatalogView view)
{
    // The stored view only ever holds a release filter the catalogue knows.
    if (!CatalogView::isRelease(view.release))
        view.release.clear();
    return _setting(_key(QStringLiteral("catalogView")), jsonValue(view.toJson()));
}

QStringList LocalStore::recentSearches() const
{
    if (m_locked || blocked())
        return {};
    return _recentSearchesFrom(_utf8(_key(QStringLiteral("recentSearches"))));
}

QStringList LocalStore::_recentSearchesFrom(const std::optional<QByteArray> &text)
{
    QStringList searches;
    const std::optional<Json> stored = _decodeStored(text, "[]");
    if (!stored || !stored->is_array())
        return searches;
    for (const Json &item : *stored) {
        if (searches.size() == kMaxRecentSearches)
            break;
        if (item.is_string())
            searches.append(json::toQString(item.get_ref<const std::string &>()));
    }
    return searches;
}

QCoro::Task<> LocalStore::rememberSearch(QString text)
{
    text = text.trimmed();
    if (text.isEmpty() || text.toUcs4().size() > kMaxSearchCodePoints)
        return nothing();
    const qint64 epoch = m_profileEpoch;
    return _queue([this, text = std::move(text), epoch] { return _rememberSearchStep(text, epoch); });
}

QCoro::Task<> LocalStore::_rememberSearchStep(QString text, qint64 epoch)
{
    // A search typed by the previous user is not worth an error.
    if (m_locked || blocked() || m_profileEpoch != epoch)
        co_return;
    const QString normalized = normalizedSearchText(text);
    Json list = Json::array();
    list.push_back(json::toStd(text));
    for (const QString &entry : recentSearches()) {
        if (qsizetype(list.size()) == kMaxRecentSearches)
            break;
        if (normalizedSearchText(entry) != normalized)
            list.push_back(json::toStd(entry));
    }
    SnapshotValues values;
    values.insert(_key(QStringLiteral("recentSearches")), jsonValue(list));
    co_await _commit(std::move(values));
    _notify();
}

QCoro::Task<> LocalStore::clearRecentSearches()
{
    return _setting(_key(QStringLiteral("recentSearches")), PreferenceValue::fromText(QStringLiteral("[]")));
}

PlaybackPreferences LocalStore::playbackPreferences() const
{
    if (m_locked || blocked())
        return {};
    return _playbackFrom(_utf8(_key(QStringLiteral("playback"))));
}

PlaybackPreferences LocalStore::_playbackFrom(const std::optional<QByteArray> &text)
{
    const std::optional<Json> stored = _decodeStored(text, "{}");
    try {
        if (stored && stored->is_object())
            return PlaybackPreferences::fromJson(*stored);
    } catch (const FormatError &) {
    }
    return {};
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
    return _setting(_key(QStringLiteral("playback")), jsonValue(written));
}

DownloadPreferences LocalStore::downloadPreferences() const
{
    if (m_locked || blocked())
        return {};
    return _downloadPreferencesFrom(_utf8(_key(QStringLiteral("downloadPreferences"))));
}

DownloadPreferences LocalStore::_downloadPreferencesFrom(const std::optional<QByteArray> &text)
{
    const std::optional<Json> stored = _decodeStored(text, "{}");
    try {
        if (stored && stored->is_object())
            return DownloadPreferences::fromJson(*stored);
    } catch (const FormatError &) {
    }
    return {};
}

QCoro::Task<> LocalStore::setDownloadPreferences(DownloadPreferences preferences)
{
    const Json written = preferences.toJson();
    try {
        (void)DownloadPreferences::fromJson(written);
    } catch (...) {
        return failed(std::current_exception());
    }
    return _setting(_key(QStringLiteral("downloadPreferences")), jsonValue(written));
}
