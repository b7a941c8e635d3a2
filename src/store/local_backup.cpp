#include "store/local_store.h"

#include "core/failures.h"

#include <QtConcurrent>

#include <QCoroFuture>

// ---------------------------------------------------------------------------------------------------------------
// Backup and recovery: every user's profile, settings and library in one text, its validation and installation,
// and the two ways out of the blocked state

namespace {

constexpr qsizetype kMaxBackupBytes = 8 * 1024 * 1024;

const QString kApplication = QStringLiteral("quenmora");
const QString kAdministratorId = QStringLiteral("default");

// A JSON value of the wrong kind: the reader's own error, with no message of the application's.
[[noreturn]] void wrongKind()
{
    throw FormatError(json::defaultFormatMessage());
}

const LanJson &emptyObject()
{
    static const LanJson value{LanJson::Object{}};
    return value;
}

const LanJson &emptyList()
{
    static const LanJson value{LanJson::List{}};
    return value;
}

// A member that must be present and of one kind.
const LanJson &required(const LanJson &object, QStringView key, LanJson::Type type)
{
    const LanJson *value = object.find(key);
    if (value == nullptr || value->type() != type)
        wrongKind();
    return *value;
}

// A member of one kind, or `fallback` when absent.
const LanJson &optional(const LanJson &object, QStringView key, LanJson::Type type, const LanJson &fallback)
{
    const LanJson *value = object.find(key);
    if (value == nullptr)
        return fallback;
    if (value->type() != type)
        wrongKind();
    return *value;
}

// Every item an object, read by `read`.
template<typename Read>
void readObjects(const LanJson::List &items, Read read)
{
    for (const LanJson &item : items) {
        if (!item.isObject())
            wrongKind();
        read(item.toJson());
    }
}

QSet<QString> favoriteIdsOf(const LanJson &library)
{
    QSet<QString> ids;
    for (const LanJson &favorite : required(library, u"favorites", LanJson::Type::List).list()) {
        if (!favorite.isObject())
            wrongKind();
        ids.insert(Drama::fromJson(favorite.toJson()).id());
    }
    return ids;
}

void validateLibrary(const LanJson &library)
{
    const LanJson::List &history = required(library, u"history", LanJson::Type::List).list();
    const LanJson::List &favorites = required(library, u"favorites", LanJson::Type::List).list();
    const LanJson::Object &media = optional(library, u"mediaHistory", LanJson::Type::Object, emptyObject()).object();
    if (qsizetype(media.size()) > kMaxMediaHistory || qsizetype(history.size()) > kMaxHistory
        || qsizetype(favorites.size()) > kMaxFavorites)
        throw FormatError(QStringLiteral("备份记录过多"));
    readObjects(history, [](const Json &entry) { (void)WatchEntry::fromJson(entry); });
    for (const LanJson::Member &entry : media) {
        if (!entry.second.isObject())
            wrongKind();
        (void)WatchEntry::fromJson(entry.second.toJson());
    }
    QSet<QString> favoriteIds;
    readObjects(favorites, [&](const Json &favorite) { favoriteIds.insert(Drama::fromJson(favorite).id()); });
    const LanJson::Object &states = optional(library, u"followStates", LanJson::Type::Object, emptyObject()).object();
    const LanJson::List &candidates =
        optional(library, u"seriesCandidates", LanJson::Type::List, emptyList()).list();

    (void)LocalStore::_readBackupFollowSync(library, favoriteIds);

    if (qsizetype(states.size()) > kMaxFavorites)
        throw FormatError(QStringLiteral("备份追剧状态无效"));
    for (const LanJson::Member &state : states) {
        if (!favoriteIds.contains(state.first))
            throw FormatError(QStringLiteral("备份追剧状态无效"));
        if (!state.second.isObject())
            wrongKind();
        (void)FollowState::fromJson(state.second.toJson());
    }
    if (qsizetype(candidates.size()) > kMaxSeriesCandidates)
        throw FormatError(QStringLiteral("备份系列候选过多"));
    readObjects(candidates, [](const Json &candidate) { (void)Drama::fromJson(candidate); });

    const LanJson *hideVip = library.find(u"hideVip");
    const LanJson *source = library.find(u"source");
    if (hideVip == nullptr || !hideVip->isBool() || source == nullptr || !source->isString())
        throw FormatError(QStringLiteral("备份设置无效"));
    (void)PlaybackPreferences::fromJson(
        optional(library, u"playback", LanJson::Type::Object, emptyObject()).toJson());
    (void)DownloadPreferences::fromJson(
        optional(library, u"downloadPreferences", LanJson::Type::Object, emptyObject()).toJson());
    (void)CatalogView::fromJson(optional(library, u"catalogView", LanJson::Type::Object, emptyObject()).toJson());
    const LanJson::List &searches = optional(library, u"recentSearches", LanJson::Type::List, emptyList()).list();
    const bool searchesValid = qsizetype(searches.size()) <= kMaxRecentSearches
                               && std::all_of(searches.begin(), searches.end(), [](const LanJson &search) {
                                      return search.isString() && search.string().toUcs4().size() <= kMaxSearchCodePoints;
                                  });
    if (!searchesValid)
        throw FormatError(QStringLiteral("备份搜索记录无效"));
}

// Members of an object by key, looked up once each.
QHash<QString, const LanJson *> indexOf(const LanJson::Object &object)
{
    QHash<QString, const LanJson *> index;
    index.reserve(qsizetype(object.size()));
    for (const LanJson::Member &member : object) {
        // A repeated key has already kept its last value.
        index.insert(member.first, &member.second);
    }
    return index;
}

QList<LocalProfile> backupProfiles(const LanJson &backup)
{
    const LanJson *profiles = backup.find(u"profiles");
    return LocalStore::_readProfiles(profiles != nullptr ? profiles->toJson() : Json());
}

LanJson fromJsonText(const std::optional<QByteArray> &text, std::string_view fallback)
{
    const std::optional<Json> value = LocalStore::_decodeStored(text, fallback);
    return value ? LanJson::fromJson(*value) : LanJson();
}

// The media history as its reader sees it: entries that do not read are left out, as they would read as none.
LanJson mediaHistoryOf(const std::optional<QByteArray> &text)
{
    const LanJson stored = fromJsonText(text, "{}");
    LanJson::Object kept;
    if (!stored.isObject())
        return LanJson(std::move(kept));
    for (const LanJson::Member &entry : stored.object()) {
        if (!entry.second.isObject())
            continue;
        try {
            (void)WatchEntry::fromJson(entry.second.toJson());
            kept.push_back(entry);
        } catch (const Failure &) {
        }
    }
    return LanJson(std::move(kept));
}

// One user's library object, as the store reads that user's values.
LanJson libraryOf(const SnapshotValues &values, const QString &id)
{
    const auto text = [&](const char *name) {
        return LocalStore::_storedUtf8(values, LocalStore::_profileKey(QLatin1String(name), id));
    };
    const StoreLibrary library = LocalStore::_readLibrary(values, id);
    LanJson::Object object = LocalStore::_backupFollowSync(values, id);

    LanJson::List history;
    for (const auto &[dramaId, entry] : library.history)
        history.push_back(LanJson::fromJson(entry.toJson()));
    LanJson::List favorites;
    for (const auto &[dramaId, drama] : library.favorites)
        favorites.push_back(LanJson::fromJson(drama.toJson()));
    LanJson::Object states;
    for (const auto &[dramaId, state] : library.followStates)
        states.emplace_back(dramaId, LanJson::fromJson(state.toJson()));
    LanJson::List candidates;
    for (const auto &[dramaId, drama] : library.seriesCandidates)
        candidates.push_back(LanJson::fromJson(drama.toJson()));
    const PreferenceValue *hideVip = values.find(LocalStore::_profileKey(QStringLiteral("hideVip"), id));
    const std::optional<QByteArray> source = text("source");
    LanJson::List searches;
    for (const QString &search : LocalStore::_recentSearchesFrom(text("recentSearches"))) {
        // Longer ones were never remembered here; such a leftover would refuse the whole backup.
        if (search.toUcs4().size() <= kMaxSearchCodePoints)
            searches.push_back(LanJson(search));
    }

    object.emplace_back(QStringLiteral("history"), LanJson(std::move(history)));
    object.emplace_back(QStringLiteral("favorites"), LanJson(std::move(favorites)));
    object.emplace_back(QStringLiteral("followStates"), LanJson(std::move(states)));
    object.emplace_back(QStringLiteral("seriesCandidates"), LanJson(std::move(candidates)));
    object.emplace_back(QStringLiteral("mediaHistory"), mediaHistoryOf(text("mediaHistory")));
    object.emplace_back(QStringLiteral("source"), LanJson(source ? QString::fromUtf8(*source) : QString()));
    const bool hidden = hideVip == nullptr || !hideVip->isBool() || hideVip->boolValue();
    object.emplace_back(QStringLiteral("hideVip"), LanJson(hidden));
    object.emplace_back(QStringLiteral("playback"),
                        LanJson::fromJson(LocalStore::_playbackFrom(text("playback")).toJson()));
    object.emplace_back(QStringLiteral("downloadPreferences"),
                        LanJson::fromJson(LocalStore::_downloadPreferencesFrom(text("downloadPreferences")).toJson()));
    object.emplace_back(QStringLiteral("catalogView"),
                        LanJson::fromJson(LocalStore::_catalogViewFrom(text("catalogView")).toJson()));
    object.emplace_back(QStringLiteral("recentSearches"), LanJson(std::move(searches)));
    return LanJson(std::move(object));
}

// What the export reads on the UI thread; the rest is done on a worker.
struct BackupSource {
    SnapshotValues values;
    QList<LocalProfile> profiles;
    QString displayMode;
    QString themeMode;
    bool autoExport = false;
    bool exportPosters = false;
    bool forceLogin = false;
};

QByteArray writeBackup(const BackupSource &source)
{
    LanJson::List profiles;
    LanJson::Object libraries;
    for (const LocalProfile &profile : source.profiles) {
        profiles.push_back(LanJson::fromJson(profile.toJson()));
        libraries.emplace_back(profile.id, libraryOf(source.values, profile.id));
    }
    const LanJson backup(LanJson::Object{
        {QStringLiteral("schema"), LanJson(1)},
        {QStringLiteral("app"), LanJson(kApplication)},
        {QStringLiteral("profiles"), LanJson(std::move(profiles))},
        {QStringLiteral("displayMode"), LanJson(source.displayMode)},
        {QStringLiteral("themeMode"), LanJson(source.themeMode)},
        {QStringLiteral("autoExport"), LanJson(source.autoExport)},
        {QStringLiteral("exportPosters"), LanJson(source.exportPosters)},
        {QStringLiteral("forceLogin"), LanJson(source.forceLogin)},
        {QStringLiteral("libraries"), LanJson(std::move(libraries))},
    });
    if (backup.compactSize() > kMaxBackupBytes)
        throw StateError(QStringLiteral("备份超过 8 MiB 保存上限，请先整理记录；尚未写出备份文件"));
    const QByteArray text = QByteArray::fromStdString(backup.compact());
    // An export always reads back.
    (void)LocalStore::validateBackup(text);
    return text;
}

QCoro::Task<> settled()
{
    co_return;
}

PreferenceValue jsonValue(const LanJson &value)
{
    // The data layer's JSON: a lone surrogate from a foreign backup becomes U+FFFD.
    return PreferenceValue::fromUtf8(QByteArray::fromStdString(json::dump(value.toJson())));
}

// The administrator stored in the preferences, found through any damage: the "profiles" text inside the record
// (or the legacy key when the record or that value is missing), its administrator entries read in order up to
// the first that does not read, the last one read.
std::optional<LocalProfile> storedAdministrator(const PreferenceMap &cache)
{
    std::optional<std::string> profilesText;
    const auto legacy = [&] {
        const auto found = cache.constFind(QStringLiteral("profiles"));
        if (found != cache.constEnd() && found->isText())
            profilesText = found->utf8().toStdString();
    };
    const auto record = cache.constFind(LocalSnapshot::kKey);
    if (record == cache.constEnd()) {
        legacy();
    } else {
        if (!record->isText())
            return std::nullopt;
        const QByteArray text = record->utf8();
        const Json root = json::tryParse(std::string_view(text.constData(), size_t(text.size())));
        if (root.is_discarded() || !root.is_object())
            return std::nullopt;
        const Json *values = json::find(root, "values");
        const Json *profiles = values ? json::find(*values, "profiles") : nullptr;
        if (profiles == nullptr)
            legacy();
        else if (profiles->is_string())
            profilesText = profiles->get<std::string>();
        else
            return std::nullopt;
    }
    if (!profilesText)
        return std::nullopt;
    const Json list = json::tryParse(*profilesText);
    if (list.is_discarded() || !list.is_array())
        return std::nullopt;
    std::optional<LocalProfile> administrator;
    for (const Json &entry : list) {
        const Json *admin = json::find(entry, "admin");
        if (admin == nullptr || !json::isTrue(*admin))
            continue;
        try {
            administrator = LocalProfile::fromJson(entry);
        } catch (const Failure &) {
            break;
        }
    }
    return administrator;
}

Json recoveryValue(const PreferenceValue &value)
{
    switch (value.type()) {
    case PreferenceValue::Type::Text: {
        const QByteArray text = value.utf8();
        return std::string(text.constData(), size_t(text.size()));
    }
    case PreferenceValue::Type::Bool:
        return value.boolValue();
    case PreferenceValue::Type::Integer:
        return value.integerValue();
    case PreferenceValue::Type::Double:
        return value.doubleValue();
    case PreferenceValue::Type::TextList: {
        Json list = Json::array();
        for (const QString &item : value.textList())
            list.push_back(json::toStd(item));
        return list;
    }
    }
    return nullptr;
}

} // namespace

// --- The follow-sync part ---

LanJson::Object LocalStore::_backupFollowSync(const SnapshotValues &values, const QString &profileId)
{
    const std::optional<QByteArray> stored = _storedUtf8(values, _profileKey(QStringLiteral("lanRecords"), profileId));
    if (!stored)
        return {};
    const LanDocument document = LanDocument::fromText(*stored);
    LanJson::List records;
    records.reserve(size_t(document.records().size()));
    for (const auto &[id, record] : document.records())
        records.push_back(record.toJson());
    return {{QStringLiteral("followSync"), LanJson(std::move(records))}};
}

std::optional<LanRecords> LocalStore::_readBackupFollowSync(const LanJson &library, const QSet<QString> &favoriteIds)
{
    const LanJson *sync = library.find(u"followSync");
    if (sync == nullptr || sync->isNull())
        return std::nullopt;
    if (!sync->isList() || qsizetype(sync->list().size()) > kLanMaxRecords)
        throw FormatError(QStringLiteral("备份同步记录数量无效"));
    LanRecords records;
    records.reserve(qsizetype(sync->list().size()));
    QSet<QString> followed;
    for (const LanJson &item : sync->list()) {
        LanRecord record = LanRecord::fromJson(item);
        const QString id = record.id();
        if (records.contains(id))
            throw FormatError(QStringLiteral("备份同步记录重复"));
        if (record.followed())
            followed.insert(id);
        records.insert(id, std::move(record));
    }
    if (followed != favoriteIds)
        throw FormatError(QStringLiteral("备份同步记录与追剧列表不一致"));
    return records;
}

// --- Export ---

QCoro::Task<QByteArray> LocalStore::exportBackup()
{
    // Everything queued before the export is in the record it reads; what failed does not matter.
    QCoro::Task<> queued = _queue(&settled);
    co_await std::move(queued);
    _requireAdmin();
    BackupSource source;
    source.values = m_snapshot->values();
    source.profiles = m_profiles;
    source.displayMode = displayMode();
    source.themeMode = themeMode();
    source.autoExport = autoExport();
    source.exportPosters = exportPosters();
    source.forceLogin = forceLogin();
    // Reading every user's library and writing megabytes of text would freeze the window.
    const auto write = [source = std::move(source)] { return writeBackup(source); };
    QFuture<QByteArray> text = QtConcurrent::run(write);
    co_return co_await text;
}

// --- Validation ---

LanJson LocalStore::validateBackup(QByteArrayView text)
{
    if (text.size() > kMaxBackupBytes)
        throw FormatError(QStringLiteral("备份文件过大"));
    LanJson backup = LanJson::parse(text, json::defaultFormatMessage());
    if (!backup.isObject())
        wrongKind();
    const LanJson *schema = backup.find(u"schema");
    const LanJson *app = backup.find(u"app");
    if (schema == nullptr || !schema->isNumber() || schema->number() != 1 || app == nullptr || !app->isString()
        || app->string() != kApplication)
        throw FormatError(QStringLiteral("不支持的备份格式"));
    const QList<LocalProfile> profiles = backupProfiles(backup);
    if (const LanJson *theme = backup.find(u"themeMode")) {
        if (!theme->isString() || !_themeModes().contains(theme->string()))
            throw FormatError(QStringLiteral("备份主题设置无效"));
    }
    if (const LanJson *forceLogin = backup.find(u"forceLogin"); forceLogin != nullptr && !forceLogin->isBool())
        throw FormatError(QStringLiteral("备份登录设置无效"));
    const QHash<QString, const LanJson *> libraries =
        indexOf(required(backup, u"libraries", LanJson::Type::Object).object());
    for (const LocalProfile &profile : profiles) {
        const LanJson *library = libraries.value(profile.id);
        if (library == nullptr || !library->isObject())
            wrongKind();
        validateLibrary(*library);
    }
    return backup;
}

// --- Installation ---

SnapshotValues LocalStore::_backupRecord(const LanJson &backup, const QString &currentTheme)
{
    const QList<LocalProfile> profiles = backupProfiles(backup);
    const auto administrator = std::find_if(profiles.cbegin(), profiles.cend(),
                                            [](const LocalProfile &profile) { return profile.admin; });
    SnapshotValues values;
    values.insert(QStringLiteral("profiles"), PreferenceValue::fromUtf8(profilesJson(profiles)));
    values.insertText(QStringLiteral("activeProfile"), administrator->id);
    const LanJson *display = backup.find(u"displayMode");
    values.insertText(QStringLiteral("displayMode"), display != nullptr && display->isString()
                                                             && _displayModes().contains(display->string())
                                                         ? display->string()
                                                         : QStringLiteral("auto"));
    const LanJson *theme = backup.find(u"themeMode");
    values.insertText(QStringLiteral("themeMode"), theme != nullptr ? theme->string() : currentTheme);
    const auto isTrue = [&](QStringView key) {
        const LanJson *value = backup.find(key);
        return value != nullptr && value->isBool() && value->boolean();
    };
    values.insertBool(QStringLiteral("autoExport"), isTrue(u"autoExport"));
    values.insertBool(QStringLiteral("exportPosters"), isTrue(u"exportPosters"));
    const LanJson *forceLogin = backup.find(u"forceLogin");
    values.insertBool(QStringLiteral("forceLogin"),
                      forceLogin != nullptr ? forceLogin->boolean() : administrator->isProtected());

    const QHash<QString, const LanJson *> libraries = indexOf(backup.find(u"libraries")->object());
    for (const LocalProfile &profile : profiles) {
        const LanJson &library = *libraries.value(profile.id);
        const auto put = [&](const char *name, const LanJson &value) {
            values.insert(_profileKey(QLatin1String(name), profile.id), jsonValue(value));
        };
        if (const std::optional<LanRecords> records = _readBackupFollowSync(library, favoriteIdsOf(library))) {
            // Only the records travel: the restored document is a replica of its own.
            const LanDocument document(lanID(), 0, *records);
            values.insert(_profileKey(QStringLiteral("lanRecords"), profile.id),
                          PreferenceValue::fromUtf8(QByteArray::fromStdString(document.text())));
        }
        put("history", *library.find(u"history"));
        put("favorites", *library.find(u"favorites"));
        put("followStates", optional(library, u"followStates", LanJson::Type::Object, emptyObject()));
        put("seriesCandidates", optional(library, u"seriesCandidates", LanJson::Type::List, emptyList()));
        put("mediaHistory", optional(library, u"mediaHistory", LanJson::Type::Object, emptyObject()));
        values.insertText(_profileKey(QStringLiteral("source"), profile.id), library.find(u"source")->string());
        values.insertBool(_profileKey(QStringLiteral("hideVip"), profile.id), library.find(u"hideVip")->boolean());
        put("playback", optional(library, u"playback", LanJson::Type::Object, emptyObject()));
        put("downloadPreferences", optional(library, u"downloadPreferences", LanJson::Type::Object, emptyObject()));
        put("catalogView", optional(library, u"catalogView", LanJson::Type::Object, emptyObject()));
        put("recentSearches", optional(library, u"recentSearches", LanJson::Type::List, emptyList()));
    }
    return values;
}

QCoro::Task<> LocalStore::_installBackup(LanJson backup)
{
    const QString currentTheme = themeMode();
    const LanJson *decoded = &backup;
    const auto build = [decoded, currentTheme] { return _backupRecord(*decoded, currentTheme); };
    QFuture<SnapshotValues> record = QtConcurrent::run(build);
    SnapshotValues values = co_await record;
    const QList<LocalProfile> profiles = backupProfiles(backup);
    CommitOptions options;
    options.replace = true;
    co_await _commit(std::move(values), std::move(options));

    m_profiles = profiles;
    m_activeProfile = kAdministratorId;
    m_recoveryMessage.reset();
    m_locked = forceLogin() && profile().isProtected();
    _loadSourceGate();
    _loadLibrary();
    ++m_profileEpoch;
    _notify();
}

QCoro::Task<> LocalStore::importBackup(QByteArray text)
{
    return _queue([this, text = std::move(text)] { return _importStep(text); });
}

QCoro::Task<> LocalStore::_importStep(QByteArray text)
{
    _requireAdmin();
    const auto validate = [text] { return validateBackup(text); };
    QFuture<LanJson> decoding = QtConcurrent::run(validate);
    LanJson backup = co_await decoding;
    // The store may have been locked while the text was read.
    _requireAdmin();
    co_await _installBackup(std::move(backup));
}

// --- Recovery ---

QByteArray LocalStore::exportRecoveryData() const
{
    if (!blocked())
        throw StateError(QStringLiteral("请从设置中导出备份"));
    Json values = Json::object();
    // The keys of the cache are distinct: appended without a keyed search.
    auto &members = values.get_ref<Json::object_t &>();
    const PreferenceMap cache = m_preferences->values();
    for (auto it = cache.constBegin(); it != cache.constEnd(); ++it) {
        if (it.key() == LocalSnapshot::kKey || LocalSnapshot::owns(it.key()))
            members.emplace_back(json::toStd(it.key()), recoveryValue(*it));
    }
    Json root = Json::object();
    root["app"] = json::toStd(kApplication);
    root["recovery"] = true;
    root["values"] = std::move(values);
    return QByteArray::fromStdString(json::dump(root));
}

QCoro::Task<> LocalStore::recoverBackup(QByteArray text, QString pin)
{
    return _queue([this, text = std::move(text), pin = std::move(pin)] { return _recoverStep(text, pin); });
}

QCoro::Task<> LocalStore::_recoverStep(QByteArray text, QString pin)
{
    if (!blocked())
        throw StateError(QStringLiteral("请从设置中恢复备份"));
    const auto validate = [text] { return validateBackup(text); };
    QFuture<LanJson> decoding = QtConcurrent::run(validate);
    LanJson backup = co_await decoding;

    const std::optional<LocalProfile> stored = storedAdministrator(m_preferences->values());
    const QList<LocalProfile> profiles = backupProfiles(backup);
    const LocalProfile restored = *std::find_if(profiles.cbegin(), profiles.cend(),
                                                [](const LocalProfile &profile) { return profile.admin; });
    // The administrator this device knew decides, when it had a PIN; a stolen backup with a PIN of its own
    // does not open it.
    const LocalProfile verifying = stored && stored->isProtected() ? *stored : restored;
    if (!verifying.isProtected())
        throw StateError(QStringLiteral("无法验证管理员身份，请使用包含管理员密码的备份恢复"));
    co_await _checkPin(verifying, pin);
    if (!m_snapshot)
        m_snapshot = std::make_shared<LocalSnapshot>(m_preferences);
    co_await _installBackup(std::move(backup));
}
