#include "store/local_store.h"

#include "core/failures.h"
#include "store/backup_document.h"

#include <QtConcurrent>

#include <QCoroFuture>

// Backup and recovery: exporting and installing a backup (its text is backup_document's), and the two ways out of
// the blocked state

namespace {

// The administrator stored in the preferences, found through any damage: the "profiles" text inside the record
// (or the legacy key when the record or that value is missing), its administrator entries read in order up to
// the first that does not read, the last one read.
std::optional<LocalProfile> storedAdministrator(const PreferenceMap &cache)
{
    std::optional<std::string> profilesText;
    const auto legacy = [&] {
        const auto found = cache.constFind(store_keys::kProfiles);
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
        const Json *profiles = values ? json::find(*values, json::toStd(store_keys::kProfiles)) : nullptr;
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

// A text is read here; a backup already read is taken as it is.
QCoro::Task<ReadBackup> readUnlessRead(std::variant<QByteArray, ReadBackup> backup)
{
    if (ReadBackup *read = std::get_if<ReadBackup>(&backup))
        co_return std::move(*read);
    co_return co_await LocalStore::validateBackup(std::get<QByteArray>(std::move(backup)));
}

} // namespace

// Export.

QCoro::Task<QByteArray> LocalStore::exportBackup()
{
    // Everything queued before the export is in the record it reads; what failed does not matter.
    co_await waitForQueuedWork();
    requireAdmin();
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

// Validation.

QCoro::Task<ReadBackup> LocalStore::validateBackup(QByteArray text)
{
    // An 8 MiB backup takes a good part of a second to read.
    const auto read = [text = std::move(text)] { return readBackup(text); };
    QFuture<ReadBackup> decoding = QtConcurrent::run(read);
    co_return co_await decoding;
}

// Installation.

QCoro::Task<> LocalStore::installBackup(ReadBackup backup)
{
    const QString currentTheme = themeMode();
    const LanJson *decoded = &backup.document();
    const auto build = [decoded, currentTheme] { return backupRecord(*decoded, currentTheme); };
    QFuture<SnapshotValues> record = QtConcurrent::run(build);
    SnapshotValues values = co_await record;
    const QList<LocalProfile> profiles = backupProfiles(backup.document());
    // The whole record is replaced by these values, so the administrator's library reads from them what it would
    // read from the record; it is read while the commit writes.
    QFuture<StoreLibrary> reading = QtConcurrent::run(&readLibrary, values, kAdministratorId);
    CommitOptions options;
    options.replace = true;
    co_await commit(std::move(values), std::move(options));
    StoreLibrary library = co_await reading;

    m_profiles = profiles;
    m_activeProfile = kAdministratorId;
    m_recoveryMessage.reset();
    m_locked = forceLogin() && profile().isProtected();
    loadSourceGate();
    takeLibrary(std::move(library));
    ++m_profileEpoch;
    notify(kEverything);
}

QCoro::Task<> LocalStore::importBackup(QByteArray text)
{
    return queue([this, text = std::move(text)] { return importStep(text); });
}

QCoro::Task<> LocalStore::importBackup(ReadBackup backup)
{
    return queue([this, backup = std::move(backup)] { return importStep(backup); });
}

QCoro::Task<> LocalStore::importStep(std::variant<QByteArray, ReadBackup> backup)
{
    requireAdmin();
    ReadBackup read = co_await readUnlessRead(std::move(backup));
    // The store may have been locked while the text was read.
    requireAdmin();
    co_await installBackup(std::move(read));
}

// Recovery.

QCoro::Task<QByteArray> LocalStore::exportRecoveryData() const
{
    if (!blocked())
        throw StateError(QStringLiteral("请从设置中导出备份"));
    const qint64 epoch = m_profileEpoch;
    // The cache shares its texts with the copy; a damaged record of many megabytes is escaped off the UI thread.
    const auto write = [cache = m_preferences->values()] {
        Json values = Json::object();
        // The keys of the cache are distinct: appended without a keyed search.
        auto &members = values.get_ref<Json::object_t &>();
        for (auto it = cache.constBegin(); it != cache.constEnd(); ++it) {
            if (it.key() == LocalSnapshot::kKey || LocalSnapshot::owns(it.key()))
                members.emplace_back(json::toStd(it.key()), recoveryValue(*it));
        }
        Json root = Json::object();
        root["app"] = json::toStd(kBackupApplication);
        root["recovery"] = true;
        root["values"] = std::move(values);
        return QByteArray::fromStdString(json::dump(root));
    };
    QFuture<QByteArray> text = QtConcurrent::run(write);
    QByteArray exported = co_await text;
    // Recovered or reloaded meanwhile: the raw values may no longer be the ones stored.
    if (!blocked() || m_profileEpoch != epoch)
        throw StateError(QStringLiteral("请从设置中导出备份"));
    co_return exported;
}

QCoro::Task<> LocalStore::recoverBackup(QByteArray text, QString pin)
{
    return queue([this, text = std::move(text), pin = std::move(pin)] { return recoverStep(text, pin); });
}

QCoro::Task<> LocalStore::recoverBackup(ReadBackup backup, QString pin)
{
    return queue([this, backup = std::move(backup), pin = std::move(pin)] { return recoverStep(backup, pin); });
}

QCoro::Task<> LocalStore::recoverStep(std::variant<QByteArray, ReadBackup> read, QString pin)
{
    if (!blocked())
        throw StateError(QStringLiteral("请从设置中恢复备份"));
    ReadBackup backup = co_await readUnlessRead(std::move(read));

    const std::optional<LocalProfile> stored = storedAdministrator(m_preferences->values());
    const QList<LocalProfile> profiles = backupProfiles(backup.document());
    const LocalProfile restored = *std::find_if(profiles.cbegin(), profiles.cend(),
                                                [](const LocalProfile &profile) { return profile.admin; });
    // The administrator this device knew decides, when it had a PIN; a stolen backup with a PIN of its own
    // does not open it.
    const LocalProfile verifying = stored && stored->isProtected() ? *stored : restored;
    if (!verifying.isProtected())
        throw StateError(QStringLiteral("无法验证管理员身份，请使用包含管理员密码的备份恢复"));
    co_await checkPin(verifying, pin);
    if (!m_snapshot)
        m_snapshot = std::make_shared<LocalSnapshot>(m_preferences);
    co_await installBackup(std::move(backup));
}

