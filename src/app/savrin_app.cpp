/*
 * Answers the root view's questions by reading the store through the bootstrap at every call, so
 * no state is cached here and relaying the bootstrap's signal is enough to refresh the view. The
 * instance getters cope with an absent bootstrap or store, then pass what they found to static
 * functions that hold the actual decisions and need no instance. The page and playback openers
 * return without effect when an object they need is absent; otherwise they start a detached task.
 */
#include "app/savrin_app.h"

#include "core/async.h"
#include "core/playback_launcher.h"
#include "lan/lan_sync_entry.h"
#include "store/local_store.h"
#include "ui/app_navigator.h"

#include <QVariantMap>

SavrinApp::SavrinApp(AppBootstrap *bootstrap, QObject *parent) : QObject(parent), m_bootstrap(bootstrap)
{
    // Later methods still test m_bootstrap, because its QPointer turns null when the bootstrap is
    // destroyed.
    connect(bootstrap, &AppBootstrap::changed, this, &SavrinApp::changed);
}

QString SavrinApp::rootScreen() const
{
    return rootScreenFor(m_bootstrap ? m_bootstrap->store() : nullptr);
}

QString SavrinApp::homeKey() const
{
    const LocalStore *store = m_bootstrap ? m_bootstrap->store() : nullptr;
    // homeKeyFor takes a reference, so the missing store has to be caught here and gives an empty
    // key.
    return store ? homeKeyFor(*store) : QString();
}

QString SavrinApp::themeMode() const
{
    return themeModeFor(m_bootstrap ? m_bootstrap->store() : nullptr);
}

bool SavrinApp::television() const
{
    return m_bootstrap && televisionFor(m_bootstrap->store(), m_bootstrap->television());
}

void SavrinApp::openProfiles()
{
    LocalStore *store = m_bootstrap ? m_bootstrap->store() : nullptr;
    if (!store)
        return;
    QVariantMap properties;
    properties.insert(QStringLiteral("store"), QVariant::fromValue(store));
    properties.insert(QStringLiteral("unlock"), false);
    fireAndForget(PageNavigator::instance().push(PageNavigator::page(u"Kavelin/App", u"ProfilesScreen.qml"),
                                                 std::move(properties)));
}

void SavrinApp::openSettings()
{
    LocalStore *store = m_bootstrap ? m_bootstrap->store() : nullptr;
    if (!store)
        return;
    QVariantMap properties;
    properties.insert(QStringLiteral("store"), QVariant::fromValue(store));
    properties.insert(QStringLiteral("repository"), QVariant::fromValue<QObject *>(m_bootstrap->appRepository()));
    fireAndForget(PageNavigator::instance().push(PageNavigator::page(u"Kavelin/App", u"SettingsScreen.qml"),
                                                 std::move(properties)));
}

void SavrinApp::openIncomingPlayback(LanIncomingPlayback *playback)
{
    if (!playback || !m_bootstrap)
        return;
    fireAndForget(PlaybackLauncher::instance().open(PlayerLaunch::handOff(*playback), m_bootstrap->appRepository(),
                                                    m_bootstrap->store()));
}

void SavrinApp::openLanSync()
{
    ::openLanSync(this);
}

QString SavrinApp::rootScreenFor(const LocalStore *store)
{
    if (!store)
        return QStringLiteral("splash");
    // The null test above must come first, since both flags are read through the pointer.
    if (store->locked() || store->blocked())
        return QStringLiteral("unlock");
    return QStringLiteral("home");
}

QString SavrinApp::homeKeyFor(const LocalStore &store)
{
    // Profile id "a1" at epoch 3 gives "profile-a1-3"; a new epoch alone changes the key, even for
    // the same profile.
    return QStringLiteral("profile-") + store.profile().id + u'-' + QString::number(store.profileEpoch());
}

QString SavrinApp::themeModeFor(const LocalStore *store)
{
    return store ? store->themeMode() : QStringLiteral("system");
}

bool SavrinApp::televisionFor(const LocalStore *store, bool televisionDevice)
{
    const QString mode = store ? store->displayMode() : QStringLiteral("auto");
    // An explicit mode outranks the device: any value other than these two gives false even on a
    // television.
    return mode == u"television" || (mode == u"auto" && televisionDevice);
}
