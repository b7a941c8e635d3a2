/*
 * Backs the page that adds or edits a user: it keeps a draft of the fields and sends it to the
 * store only on save. The draft is filled by seed(), which getters and setters call on first use,
 * once the QML object is complete and a store is set. Changing the store or profile id makes the
 * next access fill it again. Saving and deleting are coroutines that close the page on success and
 * put the failure's text in the error field otherwise.
 */
#include "app/profile_editor_controller.h"

#include "core/async.h"
#include "core/failures.h"
#include "ui/app_navigator.h"
#include "ui/dialogs.h"

#include <QVariantMap>

ProfileEditorController::ProfileEditorController(QObject *parent) : QObject(parent) {}

void ProfileEditorController::setStore(LocalStore *store)
{
    // Another store: the fields start again from its user.
    if (store != m_store)
        m_seeded = false;
    m_store.set(store);
}

void ProfileEditorController::setProfileId(QString id)
{
    if (m_profileId == id)
        return;
    m_profileId = std::move(id);
    m_seeded = false;
    Q_EMIT changed();
}

void ProfileEditorController::classBegin()
{
    // The QML engine calls this before it assigns properties. Until componentComplete(), seed()
    // does nothing; otherwise a binding that read the name before the profile id was assigned
    // would fill the draft for a new user.
    m_building = true;
}

void ProfileEditorController::componentComplete()
{
    m_building = false;
    // Bindings evaluated during the build read an unfilled draft; this makes them read again, and
    // that read seeds it.
    Q_EMIT changed();
}

std::optional<LocalProfile> ProfileEditorController::profile() const
{
    if (!m_store || isNew())
        return std::nullopt;
    for (const LocalProfile &profile : m_store->profiles()) {
        if (profile.id == m_profileId)
            return profile;
    }
    return std::nullopt;
}

void ProfileEditorController::seed() const
{
    // Fills the draft once, so that later store changes do not overwrite what the user typed. It
    // emits nothing, because it runs inside getters that bindings are evaluating.
    if (m_seeded || m_building || !m_store)
        return;
    m_seeded = true;
    if (isNew()) {
        m_name.clear();
        m_sources.clear();
        // A new user starts with every source ticked and downloads allowed.
        for (const SourceSite &source : m_store->sources())
            m_sources.append(source.id);
        m_download = true;
    } else if (const std::optional<LocalProfile> edited = profile()) {
        m_name = edited->name;
        m_sources = edited->sources;
        m_download = edited->download;
    }
}

QString ProfileEditorController::name() const
{
    seed();
    return m_name;
}

void ProfileEditorController::setName(QString name)
{
    // Seeding must come before the change: otherwise the next getter would seed and replace the
    // new name with the stored one.
    seed();
    if (m_name == name)
        return;
    m_name = std::move(name);
    Q_EMIT changed();
}

void ProfileEditorController::setPin(QString pin)
{
    // No seed() here, unlike in setName(): seeding does not fill the PIN fields.
    if (m_pin == pin)
        return;
    m_pin = std::move(pin);
    Q_EMIT changed();
}

void ProfileEditorController::setPinAgain(QString pin)
{
    if (m_pinAgain == pin)
        return;
    m_pinAgain = std::move(pin);
    Q_EMIT changed();
}

QStringList ProfileEditorController::sources() const
{
    seed();
    return m_sources;
}

void ProfileEditorController::setSource(const QString &id, bool ticked)
{
    seed();
    // Does nothing when the tick already matches, which also keeps an id from being added twice.
    if (m_sources.contains(id) == ticked)
        return;
    if (ticked)
        m_sources.append(id);
    else
        m_sources.removeAll(id);
    Q_EMIT changed();
}

bool ProfileEditorController::download() const
{
    seed();
    return m_download;
}

void ProfileEditorController::setDownload(bool download)
{
    seed();
    if (m_download == download)
        return;
    m_download = download;
    Q_EMIT changed();
}

void ProfileEditorController::setClearPin(bool clear)
{
    if (m_clearPin == clear)
        return;
    m_clearPin = clear;
    Q_EMIT changed();
}

QString ProfileEditorController::title() const
{
    return isNew() ? QStringLiteral("添加用户") : QStringLiteral("编辑用户");
}

bool ProfileEditorController::clearPinVisible() const
{
    const std::optional<LocalProfile> edited = profile();
    return edited && edited->isProtected() && !edited->admin;
}

bool ProfileEditorController::sourcesVisible() const
{
    if (isNew())
        return true;
    const std::optional<LocalProfile> edited = profile();
    // A profile the store does not list counts as an ordinary user, so the sources stay visible.
    return !edited || !edited->admin;
}

QString ProfileEditorController::administratorNote()
{
    return QStringLiteral("管理员可以访问全部站源和功能。创建其他用户前需要先设置管理员密码。");
}

QString ProfileEditorController::downloadSubtitle() const
{
    return download() ? QStringLiteral("可下载、合并和导出") : QStringLiteral("仅在线观看，隐藏下载入口");
}

QString ProfileEditorController::saveLabel() const
{
    return m_saving ? QStringLiteral("正在保存…") : QStringLiteral("保存");
}

bool ProfileEditorController::deleteVisible() const
{
    if (isNew())
        return false;
    const std::optional<LocalProfile> edited = profile();
    return !edited || !edited->admin;
}

QVariantList ProfileEditorController::sourceRows() const
{
    QVariantList rows;
    if (!m_store)
        return rows;
    // Rows follow the store's order, not the order of ticking.
    const QStringList ticked = sources();
    for (const SourceSite &source : m_store->sources()) {
        QVariantMap row;
        row.insert(QStringLiteral("id"), source.id);
        row.insert(QStringLiteral("name"), source.name);
        row.insert(QStringLiteral("ticked"), ticked.contains(source.id));
        rows.append(row);
    }
    return rows;
}

void ProfileEditorController::save()
{
    fireAndForget(saveEdits());
}

void ProfileEditorController::remove()
{
    fireAndForget(deleteUser());
}

QCoro::Task<> ProfileEditorController::saveEdits()
{
    const QPointer<ProfileEditorController> self(this);
    // A second press while a save is running is dropped.
    if (!m_store || m_saving)
        co_return;
    setSaving(true);
    setError({});
    // Checked even when the PIN is being removed: two different texts are a typing slip either way.
    if (m_pin != m_pinAgain) {
        setError(QStringLiteral("两次输入的密码不一致"));
        setSaving(false);
        co_return;
    }
    // Three cases reach the store: no value when the field was left empty, an empty string when
    // the PIN is to be removed, else the typed text. Removal wins: with "1234" typed twice and
    // removal ticked, the empty string is sent.
    std::optional<QString> pin;
    if (m_clearPin)
        pin = QString();
    else if (!m_pin.isEmpty())
        pin = m_pin;
    const std::optional<QString> id = isNew() ? std::nullopt : std::optional<QString>(m_profileId);
    try {
        co_await m_store->saveProfile(id, name(), pin, sources(), download());
        // The page may have been destroyed during the wait, so members are touched only after this
        // check.
        if (!self)
            co_return;
        PageNavigator::instance().close(this);
    } catch (...) {
        if (!self)
            co_return;
        setError(failureText(std::current_exception()));
    }
    // Checked again, since closing the page may have destroyed this object.
    if (self)
        setSaving(false);
}

QCoro::Task<> ProfileEditorController::deleteUser()
{
    const QPointer<ProfileEditorController> self(this);
    if (!m_store || m_saving || isNew())
        co_return;
    Dialogs::Confirmation confirmation;
    confirmation.title = QStringLiteral("删除此用户？");
    confirmation.text = QStringLiteral("会同时删除该用户的追剧和观看记录。下载文件会保留。");
    confirmation.yesLabel = QStringLiteral("删除");
    const bool confirmed = co_await Dialogs::instance().confirm(std::move(confirmation));
    // The dialog can stay open for long; meanwhile the page may have gone or the store been unset,
    // so both are checked again before deleting.
    if (!self || !confirmed || !m_store)
        co_return;
    setError({});
    try {
        co_await m_store->deleteProfile(m_profileId);
        if (!self)
            co_return;
        PageNavigator::instance().close(this);
    } catch (...) {
        if (!self)
            co_return;
        setError(failureText(std::current_exception()));
    }
}

void ProfileEditorController::setSaving(bool saving)
{
    if (m_saving == saving)
        return;
    m_saving = saving;
    Q_EMIT changed();
}

void ProfileEditorController::setError(QString error)
{
    if (m_error == error)
        return;
    m_error = std::move(error);
    Q_EMIT changed();
}
