/*
 * Turns the state of the local store into the texts, flags and card rows of the users screen, and
 * runs its actions as coroutines. The getters compute afresh from the bound store, with a blocked
 * store taking precedence over the unlock mode and the normal view. An action starts from a plain
 * invokable through fireAndForget, gives up while another holds the busy flag, and puts a failure
 * into the error line. Since dialogs and store calls suspend, each coroutine tests a QPointer to
 * this object before touching members again. A store notification goes through rebuild(), whereas
 * busy and error changes leave the rows alone.
 */
#include "app/profiles_controller.h"

#include "app/backup_file.h"
#include "core/async.h"
#include "core/failures.h"
#include "core/source_site.h"
#include "ui/app_navigator.h"
#include "ui/dialogs.h"
#include "ui/file_dialogs.h"

#include <QVariantMap>

#include <algorithm>

namespace {

// The PIN dialog: "登录 " and whose PIN it asks for.
Dialogs::TextEntry pinEntry(const QString &name)
{
    Dialogs::TextEntry entry;
    entry.title = QStringLiteral("登录 ") + name;
    entry.label = QStringLiteral("密码");
    entry.obscured = true;
    entry.submitLabel = QStringLiteral("登录");
    return entry;
}

} // namespace

ProfilesController::ProfilesController(QObject *parent) : QObject(parent) {}

void ProfilesController::rebuild()
{
    Q_EMIT changed();
    Q_EMIT rowsChanged();
}

void ProfilesController::setUnlock(bool unlock)
{
    if (m_unlock == unlock)
        return;
    m_unlock = unlock;
    rebuild();
}

bool ProfilesController::blocked() const
{
    // Without a store the screen counts as neither blocked nor locked, and rows() is then empty.
    return m_store && m_store->recoveryMessage().has_value();
}

bool ProfilesController::locked() const
{
    return m_store && m_store->locked();
}

bool ProfilesController::adminView() const
{
    return m_store && !locked() && !blocked() && m_store->profile().admin;
}

QString ProfilesController::title() const
{
    return m_unlock ? QStringLiteral("解锁Kavelin") : QStringLiteral("用户管理");
}

QString ProfilesController::heading() const
{
    // A blocked store is tested first, so the recovery heading also replaces the unlock prompt.
    if (blocked())
        return QStringLiteral("需要恢复本地配置");
    if (m_unlock)
        return QStringLiteral("选择用户并输入密码");
    return QStringLiteral("当前用户：") + (m_store ? m_store->profile().name : QString());
}

QString ProfilesController::note() const
{
    return blocked() ? QString() : QStringLiteral("各用户的追剧和观看记录独立保存，下载文件由本机共享。");
}

QString ProfilesController::recoveryMessage() const
{
    return m_store ? m_store->recoveryMessage().value_or(QString()) : QString();
}

bool ProfilesController::forceLogin() const
{
    return m_store && m_store->forceLogin();
}

QString ProfilesController::forceLoginSubtitle() const
{
    return forceLogin() ? QStringLiteral("每次打开应用先解锁当前受保护用户")
                        : QStringLiteral("保留密码，仅切换用户或手动锁定时验证");
}

QVariantList ProfilesController::rows() const
{
    QVariantList rows;
    if (!m_store || blocked())
        return rows;
    // Whether the viewer is the administrator, not whether the row is: it decides the trailing
    // mark of the whole list. For the administrator a protected user's card gets "edit"; for
    // anyone else the same card gets "padlock".
    const bool admin = adminView();
    for (const LocalProfile &profile : m_store->profiles()) {
        QVariantMap row;
        row.insert(QStringLiteral("id"), profile.id);
        row.insert(QStringLiteral("name"), profile.name);
        row.insert(QStringLiteral("admin"), profile.admin);
        row.insert(QStringLiteral("protected"), profile.isProtected());
        row.insert(QStringLiteral("permission"), permissionLabel(profile, &SourceSite::isAvailable));
        row.insert(QStringLiteral("trailing"), admin                    ? QStringLiteral("edit")
                                               : profile.isProtected() ? QStringLiteral("padlock")
                                                                       : QStringLiteral("arrow"));
        rows.append(row);
    }
    return rows;
}

bool ProfilesController::lockVisible() const
{
    return m_store && !locked() && !blocked() && m_store->profile().isProtected();
}

QString ProfilesController::permissionLabel(const LocalProfile &profile,
                                            const std::function<bool(const QString &)> &isAvailable)
{
    if (profile.admin)
        return QStringLiteral("管理员 · 全部权限");
    // Sources the predicate rejects drop out of the label. With two sources of which one is
    // available and no download right, the result is that one name followed by " · 仅在线观看"; if
    // neither is available, "未开放站源" takes the place of the names.
    QStringList names;
    for (const QString &id : profile.sources) {
        if (isAvailable(id))
            names.append(SourceSite::byId(id).name);
    }
    const QString sources = names.isEmpty() ? QStringLiteral("未开放站源") : names.join(QStringLiteral(" / "));
    return sources + QStringLiteral(" · ")
        + (profile.download ? QStringLiteral("可下载") : QStringLiteral("仅在线观看"));
}

void ProfilesController::select(const QString &id)
{
    fireAndForget(switchTo(id));
}

void ProfilesController::changeForceLogin(bool value)
{
    fireAndForget(setForceLogin(value));
}

void ProfilesController::lockCurrent()
{
    if (!m_store)
        return;
    PageNavigator::instance().popToFirstPage();
    m_store->lock();
}

void ProfilesController::edit(const QString &id)
{
    fireAndForget(openEditor(id));
}

// The id is taken by value because the coroutine frame must own it: the reference given to edit()
// may end while the editor is still open.
QCoro::Task<> ProfilesController::openEditor(QString id)
{
    const QPointer<ProfilesController> self(this);
    if (!m_store || m_busy)
        co_return;
    QVariantMap properties;
    properties.insert(QStringLiteral("store"), QVariant::fromValue(m_store.data()));
    if (!id.isEmpty())
        properties.insert(QStringLiteral("profileId"), id);
    co_await PageNavigator::instance().push(PageNavigator::page(u"Kavelin/App", u"ProfileEditor.qml"),
                                            std::move(properties));
    // The editor may have outlived this page, hence the test before the rows are read again.
    if (self)
        rebuild();
}

QCoro::Task<> ProfilesController::switchTo(QString id)
{
    const QPointer<ProfilesController> self(this);
    if (!m_store || m_busy)
        co_return;
    // A local copy of the list keeps `found` valid while the PIN dialog is open, even if the
    // store's users change meanwhile.
    const QList<LocalProfile> profiles = m_store->profiles();
    const auto found = std::find_if(profiles.begin(), profiles.end(),
                                    [&id](const LocalProfile &profile) { return profile.id == id; });
    if (found == profiles.end())
        co_return;
    QString pin;
    if (found->isProtected()) {
        Dialogs::TextEntry entry = pinEntry(found->name);
        const std::optional<QString> typed = co_await Dialogs::instance().enterText(std::move(entry));
        // A dismissed dialog gives no value, which differs from an empty PIN: the former ends
        // here, the latter goes on to the store. The store binding is tested again because it may
        // have been cleared during the wait.
        if (!self || !typed || !m_store)
            co_return;
        pin = *typed;
    }
    // Busy starts after the dialog, so cancelling it leaves the flag and the previous error line
    // as they were.
    setBusy(true);
    setError({});
    try {
        // For an unprotected user the PIN is still the empty string here.
        co_await m_store->switchProfile(id, pin);
        if (!self)
            co_return;
        // Busy ends before the pages are popped, and nothing of this object is used after the pop,
        // which may take this page with it.
        setBusy(false);
        PageNavigator::instance().popToFirstPage();
        co_return;
    } catch (...) {
        if (!self)
            co_return;
        setError(failureText(std::current_exception()));
    }
    setBusy(false);
}

QCoro::Task<> ProfilesController::setForceLogin(bool value)
{
    const QPointer<ProfilesController> self(this);
    if (!m_store || m_busy)
        co_return;
    setBusy(true);
    setError({});
    try {
        co_await m_store->setForceLogin(value);
    } catch (...) {
        // After a failure the object may be gone as well, so the error line is written only if it
        // still exists.
        if (!self)
            co_return;
        setError(failureText(std::current_exception()));
    }
    if (self)
        setBusy(false);
}

void ProfilesController::restoreBackup()
{
    fireAndForget(recover());
}

void ProfilesController::exportRecovery()
{
    fireAndForget(recover(true));
}

void ProfilesController::reloadConfiguration()
{
    fireAndForget(recover(false, true));
}

QCoro::Task<> ProfilesController::recover(bool exportRaw, bool reload)
{
    const QPointer<ProfilesController> self(this);
    if (!m_store || m_busy)
        co_return;
    setBusy(true);
    setError({});
    try {
        // `reload` wins over `exportRaw`; with both false, as in restoreBackup(), a backup file is
        // restored.
        if (reload) {
            co_await m_store->reload();
        } else if (exportRaw) {
            QByteArray values = co_await m_store->exportRecoveryData();
            QString name = QStringLiteral("kavelin-recovery.json");
            co_await FileDialogs::instance().saveFile(std::move(values), std::move(name));
        } else {
            // Busy stays set through the file picker and both dialogs of restore(). An exception
            // from any of its steps ends in the catch below, while a cancelled step returns
            // normally and shows no error.
            co_await restore();
        }
    } catch (...) {
        if (!self)
            co_return;
        setError(failureText(std::current_exception()));
    }
    if (self)
        setBusy(false);
}

QCoro::Task<> ProfilesController::restore()
{
    const QPointer<ProfilesController> self(this);
    const QStringList extensions{QStringLiteral("json")};
    const std::optional<QString> path = co_await FileDialogs::instance().openFile(extensions);
    // No path means the picker was cancelled.
    if (!self || !path)
        co_return;
    // Every fault of the file comes before the question.
    BackupFile::Contents contents = co_await BackupFile::read(*path);
    if (!self)
        co_return;
    Dialogs::Confirmation confirmation;
    confirmation.title = QStringLiteral("从备份恢复用户与记录？");
    confirmation.text = QStringLiteral("将使用这份备份替换损坏的用户配置、追剧、观看记录和偏好。建议先导出原始配置；已下载视频保留。");
    confirmation.yesLabel = QStringLiteral("继续恢复");
    const bool confirmed = co_await Dialogs::instance().confirm(std::move(confirmation));
    if (!self || !confirmed)
        co_return;
    Dialogs::TextEntry entry = pinEntry(QStringLiteral("管理员（原配置或备份中的密码）"));
    const std::optional<QString> pin = co_await Dialogs::instance().enterText(std::move(entry));
    // Last point to back out: until here nothing in the store has been changed. The store is
    // tested again since the binding may have been cleared while the dialogs were open.
    if (!self || !pin || !m_store)
        co_return;
    co_await m_store->recoverBackup(std::move(contents.backup), *pin);
}

void ProfilesController::setBusy(bool busy)
{
    // An unchanged flag emits nothing, and a changed one emits `changed` without `rowsChanged`.
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT changed();
}

void ProfilesController::setError(QString error)
{
    // A null and an empty QString compare equal, so setError({}) on an already empty line stays
    // silent.
    if (m_error == error)
        return;
    m_error = std::move(error);
    Q_EMIT changed();
}
