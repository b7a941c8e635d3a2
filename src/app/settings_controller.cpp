/*
 * Builds the settings list from the store on every read and runs what its rows start. A tap goes
 * through activate, which opens a page or begins a dialog or backup, while a moved switch goes
 * through toggle. The work runs in detached coroutines that hold a QPointer to the controller and
 * test it after a wait before touching members, since the page may close meanwhile. backup owns
 * the busy flag around export and restore, and that flag also disables the administrator's
 * switches and backup actions. A changed signal makes the view read everything again.
 */
#include "app/settings_controller.h"

#include "app/backup_file.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/failures.h"
#include "lan/lan_sync_entry.h"
#include "ui/app_navigator.h"
#include "ui/dialogs.h"
#include "ui/file_dialogs.h"
#include "ui/toaster.h"
#include "ui/widgets.h"

#include <QTimeZone>
#include <QVariantMap>

namespace {

// entriesOf fills this aggregate by position, so the field order is part of its contract:
// inserting or swapping a field shifts the texts of every row. Fields left out at the end keep
// their defaults, which is why a plain page row stops after its icon or its arrow.
struct Entry {
    QString key;
    QString title;
    QString subtitle;
    // A glyph name of `Icons`.
    QString icon;
    bool arrow = false;
    QString kind = QStringLiteral("page");
    bool checked = false;
    bool enabled = true;

    [[nodiscard]] QVariantMap toMap() const
    {
        return {{QStringLiteral("key"), key},         {QStringLiteral("title"), title},
                {QStringLiteral("subtitle"), subtitle}, {QStringLiteral("icon"), icon},
                {QStringLiteral("arrow"), arrow},     {QStringLiteral("kind"), kind},
                {QStringLiteral("checked"), checked}, {QStringLiteral("enabled"), enabled}};
    }
};

// List order is display order. The first four rows need only a store, the next two the download
// right, and the rest an administrator. busy changes no row's presence, only whether the switches
// and backup actions are enabled.
QList<Entry> entriesOf(const LocalStore *store, bool busy)
{
    if (!store)
        return {};
    const LocalProfile profile = store->profile();
    QList<Entry> entries{
        {QStringLiteral("lan-settings"), QStringLiteral("设备互联"), QStringLiteral("局域网自动同步追剧与推送播放"),
         QStringLiteral("devices"), true},
        {QStringLiteral("sources"), QStringLiteral("站源管理"), QStringLiteral("独立更新、连接与播放检测"),
         QStringLiteral("server"), true},
        {QStringLiteral("theme-setting"), QStringLiteral("外观主题"),
         SettingsController::themeLabel(store->themeMode()), QStringLiteral("palette"), true},
        {QStringLiteral("profiles"), QStringLiteral("用户管理"), QStringLiteral("当前：") + profile.name,
         QStringLiteral("people")},
    };
    // Tested apart from the administrator flag, so neither right implies the other in this list.
    if (store->canDownload()) {
        entries.append({QStringLiteral("download-preferences"), QStringLiteral("下载偏好"),
                        store->downloadPreferences().qualityLabel(), QStringLiteral("download"), true});
        entries.append({QStringLiteral("storage"), QStringLiteral("下载目录与空间"),
                        QStringLiteral("查看存储用量、迁移已下载文件"), QStringLiteral("folder")});
    }
    // Everything appended after this return is for administrators only; a row meant for all users
    // has to go above it.
    if (!profile.admin)
        return entries;
    entries.append({QStringLiteral("resources"), QStringLiteral("网络与资源"),
                    QStringLiteral("代理、目录请求间隔、下载并发与站源目录"), QStringLiteral("network"), true});
    Entry autoExport{QStringLiteral("auto-export"), QStringLiteral("下载完成后自动导出 Emby"),
                     QStringLiteral("在下载目录的 exports 中生成视频和海报 URL 元数据，可将该目录加入 Emby 媒体库。"),
                     QString()};
    autoExport.kind = QStringLiteral("switch");
    autoExport.checked = store->autoExport();
    // setBusy emits changed, so the view reads this again when a backup starts and when it ends.
    autoExport.enabled = !busy;
    entries.append(autoExport);
    Entry posters{QStringLiteral("export-posters"), QStringLiteral("同时导出海报文件"),
                  QStringLiteral("默认只写海报 URL。源站海报需要解密或外部读取失败时可开启。"), QString()};
    posters.kind = QStringLiteral("switch");
    posters.checked = store->exportPosters();
    posters.enabled = !busy;
    entries.append(posters);
    Entry exportEntry{QStringLiteral("backup-export"), QStringLiteral("导出配置备份"),
                      QStringLiteral("包含本地用户、追剧、历史和设置，不含视频文件"), QStringLiteral("backup")};
    exportEntry.kind = QStringLiteral("action");
    exportEntry.enabled = !busy;
    entries.append(exportEntry);
    Entry restoreEntry{QStringLiteral("backup-restore"), QStringLiteral("恢复配置备份"), QString(),
                       QStringLiteral("restore")};
    restoreEntry.kind = QStringLiteral("action");
    restoreEntry.enabled = !busy;
    entries.append(restoreEntry);
    return entries;
}

} // namespace

SettingsController::SettingsController(QObject *parent) : QObject(parent) {}

void SettingsController::setRepository(AppRepository *repository)
{
    // Setting the same repository again emits nothing, which spares the view a needless rebuild.
    if (m_repository == repository)
        return;
    m_repository = repository;
    Q_EMIT changed();
}

QVariantList SettingsController::entries() const
{
    QVariantList maps;
    // Rebuilt at each call from the current store and busy flag; without a store the list is
    // empty.
    for (const Entry &entry : entriesOf(m_store, m_busy))
        maps.append(entry.toMap());
    return maps;
}

QStringList SettingsController::entryKeys() const
{
    QStringList keys;
    for (const Entry &entry : entriesOf(m_store, m_busy))
        keys.append(entry.key);
    return keys;
}

QString SettingsController::themeLabel(const QString &mode)
{
    if (mode == QLatin1String("light"))
        return QStringLiteral("浅色");
    if (mode == QLatin1String("dark"))
        return QStringLiteral("深色");
    return QStringLiteral("跟随系统");
}

QString SettingsController::backupName(const QDateTime &now)
{
    // The conversion to the system zone comes before the date is taken, because the two can fall
    // on different days: 20:00 UTC on the 1st is already the 2nd on a device at UTC+8, and the
    // file is named for the 2nd.
    const QString date = now.toTimeZone(QTimeZone::systemTimeZone()).date().toString(Qt::ISODate);
    return QStringLiteral("kavelin-backup-") + date + QStringLiteral(".json");
}

// Keys must match those in entriesOf exactly. The two switch rows have no branch here because
// toggle handles them, and an unknown key does nothing.
void SettingsController::activate(const QString &key)
{
    if (!m_store)
        return;
    const QVariant store = QVariant::fromValue<QObject *>(m_store.data());
    // Holds a null pointer when no repository is set; the page is still opened with it.
    const QVariant repository = QVariant::fromValue<QObject *>(m_repository.data());
    if (key == QLatin1String("lan-settings")) {
        openLanSync(this);
    } else if (key == QLatin1String("sources")) {
        openPage(u"Kavelin/Catalog", u"SourcesScreen.qml",
                 {{QStringLiteral("repository"), repository}, {QStringLiteral("store"), store}});
    } else if (key == QLatin1String("theme-setting")) {
        fireAndForget(chooseTheme());
    } else if (key == QLatin1String("profiles")) {
        openPage(u"Kavelin/App", u"ProfilesScreen.qml",
                 {{QStringLiteral("store"), store}, {QStringLiteral("unlock"), false}});
    } else if (key == QLatin1String("download-preferences")) {
        openPage(u"Kavelin/App", u"DownloadPreferencesScreen.qml", {{QStringLiteral("store"), store}});
    } else if (key == QLatin1String("storage")) {
        openPage(u"Kavelin/App", u"StorageScreen.qml",
                 {{QStringLiteral("repository"), repository}, {QStringLiteral("store"), store}});
    } else if (key == QLatin1String("resources")) {
        openPage(u"Kavelin/App", u"ResourceSettingsScreen.qml",
                 {{QStringLiteral("repository"), repository}, {QStringLiteral("store"), store}});
    } else if (key == QLatin1String("backup-export")) {
        fireAndForget(backup(false));
    } else if (key == QLatin1String("backup-restore")) {
        fireAndForget(backup(true));
    }
}

// Only the two switch keys are accepted, and any other key is ignored.
void SettingsController::toggle(const QString &key, bool value)
{
    if (!m_store)
        return;
    if (key == QLatin1String("auto-export"))
        fireAndForget(setAutoExport(value));
    else if (key == QLatin1String("export-posters"))
        fireAndForget(setExportPosters(value));
}

QCoro::Task<> SettingsController::chooseTheme()
{
    // The coroutine can outlive this object while the dialog is open. A raw this would then
    // dangle, whereas the QPointer reads as null.
    const QPointer<SettingsController> self(this);
    if (!m_store)
        co_return;
    const QString current = m_store->themeMode();
    Dialogs::Choice choice;
    choice.title = QStringLiteral("外观主题");
    // A stored value other than "light" or "dark" marks the system row, the same fallback
    // themeLabel uses: "sepia" would be labelled and marked as following the system.
    const QString marked = current == QLatin1String("light") || current == QLatin1String("dark")
                               ? current
                               : QStringLiteral("system");
    // Only the row whose key equals the marked one gets true in the last field, so exactly one of
    // the three is marked.
    const auto row = [&marked](const QString &key, const QString &label, const QString &detail) {
        return Dialogs::ChoiceRow{key, label, detail, QString(), key == marked};
    };
    choice.rows = {row(QStringLiteral("light"), QStringLiteral("浅色"), QString()),
                   row(QStringLiteral("dark"), QStringLiteral("深色"), QString()),
                   row(QStringLiteral("system"), QStringLiteral("跟随系统"), QStringLiteral("随设备的深色模式自动切换"))};
    choice.focus = marked;
    const std::optional<QString> chosen = co_await Dialogs::instance().choose(std::move(choice));
    // self is tested first because m_store is a member and may not be read once the object is
    // gone. The store is tested again since it can be unset while the dialog is open. No choice
    // leaves the theme as it was.
    if (!self || !chosen || !m_store)
        co_return;
    co_await saveUserChange(this, m_store->setThemeMode(*chosen));
}

QCoro::Task<> SettingsController::setAutoExport(bool value)
{
    const QPointer<SettingsController> self(this);
    if (!m_store)
        co_return;
    try {
        // Nothing of this object is used after a successful save, so only the failure path tests
        // self.
        co_await m_store->setAutoExport(value);
    } catch (...) {
        if (!self)
            co_return;
        // setMessage stays silent when the same failure text is already shown, so a second
        // identical failure would send no notification without the explicit emit that follows.
        setMessage(failureText(std::current_exception()));
        // The switch the user moved shows the stored value again.
        Q_EMIT changed();
    }
}

QCoro::Task<> SettingsController::setExportPosters(bool value)
{
    const QPointer<SettingsController> self(this);
    if (!m_store)
        co_return;
    // Unlike setAutoExport, the emit below runs whatever the outcome, because no exception handler
    // here tells the two apart.
    co_await saveUserChange(this, m_store->setExportPosters(value));
    // After a failure the switch the user moved shows the stored value again.
    if (self)
        Q_EMIT changed();
}

// Shared frame of export and restore. Both let their exceptions escape to the handler here and
// return normally when the user cancels, so the busy flag is cleared in one place for success,
// failure and cancellation alike.
QCoro::Task<> SettingsController::backup(bool restore)
{
    const QPointer<SettingsController> self(this);
    if (!m_store || m_busy)
        co_return;
    // Set before the first wait, so a second tap during a file dialog finds m_busy true and
    // returns at the test above.
    setBusy(true);
    // Removes the note of an earlier run, which would otherwise stay beside the new one and
    // survive a cancellation.
    setMessage({});
    try {
        if (restore)
            co_await restoreBackup();
        else
            co_await exportBackup();
    } catch (...) {
        // With the controller gone there is no page to report to, so the failure is dropped.
        if (!self)
            co_return;
        // Said where the user looks, too: the page's line may be below the fold.
        const QString failure = failureText(std::current_exception());
        setMessage(failure);
        Toaster::instance().show(failure);
    }
    // Reached after a caught exception too; without it the backup rows would stay disabled for as
    // long as the page lives.
    if (self)
        setBusy(false);
}

QCoro::Task<> SettingsController::exportBackup()
{
    const QPointer<SettingsController> self(this);
    // Relies on backup having tested the store. The text is complete before a file is asked for,
    // so a failed export never opens the save dialog.
    QByteArray text = co_await m_store->exportBackup();
    if (!self)
        co_return;
    QString name = backupName(Clock::instance().now());
    // Both arguments are moved from and must not be read afterwards.
    const bool saved = co_await FileDialogs::instance().saveFile(std::move(text), std::move(name));
    if (self && saved) {
        // The note is set first because the toast takes its text from m_message.
        setMessage(QStringLiteral("备份已保存"));
        Toaster::instance().show(m_message);
    }
}

// Nothing stored changes until importBackup; leaving at any earlier step keeps the local data as
// it was.
QCoro::Task<> SettingsController::restoreBackup()
{
    const QPointer<SettingsController> self(this);
    const QStringList extensions{QStringLiteral("json")};
    const std::optional<QString> path = co_await FileDialogs::instance().openFile(extensions);
    if (!self || !path)
        co_return;
    // Every fault of the file comes before the question.
    BackupFile::Contents contents = co_await BackupFile::read(*path);
    // A read that throws skips the rest and lands in backup's handler, so the confirmation appears
    // only for a file that was read.
    if (!self)
        co_return;
    const LanJson *profiles = contents.backup.document().find(u"profiles");
    // Used for the question's text alone. A missing "profiles" or one that is not a list counts as
    // 0, while a list of three shows 3. It is taken as a number now because the document is moved
    // away at the import.
    const qsizetype count = profiles && profiles->isList() ? profiles->list().size() : 0;
    Dialogs::Confirmation confirmation;
    confirmation.title = QStringLiteral("恢复备份？");
    confirmation.text = QStringLiteral("包含 %1 个用户。将替换本机的用户、追剧、观看记录和偏好设置；已下载视频保留。"
                                       "恢复后使用备份内的管理员密码登录。")
                            .arg(count);
    confirmation.yesLabel = QStringLiteral("恢复");
    const bool confirmed = co_await Dialogs::instance().confirm(std::move(confirmation));
    // The store is tested again as it may have been unset during the file dialog, the read or the
    // question.
    if (!self || !confirmed || !m_store)
        co_return;
    co_await m_store->importBackup(std::move(contents.backup));
    if (!self)
        co_return;
    // Comes last because leaving the settings page can destroy this controller; backup therefore
    // tests self before it clears the busy flag.
    PageNavigator::instance().popToFirstPage();
}

void SettingsController::openPage(QStringView module, QStringView file, QVariantMap properties)
{
    fireAndForget(PageNavigator::instance().push(PageNavigator::page(module, file), std::move(properties)));
}

// The enabled state in entries depends on this flag, so each real change has to be announced.
void SettingsController::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT changed();
}

// An empty text clears the note. Equal text emits nothing, so callers that need a refresh
// regardless must emit changed themselves.
void SettingsController::setMessage(QString message)
{
    if (m_message == message)
        return;
    m_message = std::move(message);
    Q_EMIT changed();
}
