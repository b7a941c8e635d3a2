#include "playback/player_screen_host.h"

#include "core/app_repository.h"
#include "playback/mpv_player.h"
#include "store/local_store.h"

#include <QGuiApplication>
#include <QQuickWindow>

namespace {

PlayerScreenHost::PlayerFactory &factory()
{
    static PlayerScreenHost::PlayerFactory installed;
    return installed;
}

std::unique_ptr<Player> makePlayer()
{
    if (factory())
        return factory()();
    MpvPlayerOptions options;
    options.videoOutput = true;
    options.hardwareDecoding = true;
    options.logLevel = QStringLiteral("v");
    return std::make_unique<MpvPlayer>(options);
}

} // namespace

PlayerScreenHost::PlayerScreenHost(QQuickItem *parent) : QQuickItem(parent)
{
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &PlayerScreenHost::lifecycleChanged);
}

PlayerScreenHost::~PlayerScreenHost()
{
    if (m_screen)
        m_screen->dispose();
}

void PlayerScreenHost::setPlayerFactory(PlayerFactory factory)
{
    ::factory() = std::move(factory);
}

void PlayerScreenHost::setDetail(const QVariant &detail)
{
    m_detail = detail;
    Q_EMIT configured();
}

MpvPlayer *PlayerScreenHost::videoPlayer() const
{
    return m_screen ? qobject_cast<MpvPlayer *>(m_screen->player()) : nullptr;
}

void PlayerScreenHost::componentComplete()
{
    QQuickItem::componentComplete();
    auto *repository = qobject_cast<AppRepository *>(m_repository);
    auto *store = qobject_cast<LocalStore *>(m_store);
    if (!repository || !store || !m_detail.canConvert<DramaDetail>()) {
        qWarning("PlayerScreenHost: the page needs a detail, a repository and a store");
        return;
    }
    PlayerScreen::Parameters parameters;
    parameters.detail = m_detail.value<DramaDetail>();
    parameters.initialIndex = m_initialIndex;
    parameters.startPosition = m_startPosition;
    parameters.local = m_local;
    parameters.allowOnline = m_allowOnline;
    parameters.mediaItemId = m_mediaItemId;
    parameters.repository = repository;
    parameters.store = store;
    parameters.incoming = qobject_cast<LanIncomingPlayback *>(m_incoming);
    std::unique_ptr<Player> player;
    try {
        player = makePlayer();
    } catch (const std::exception &failure) {
        qWarning("PlayerScreenHost: no player: %s", failure.what());
        return;
    }
    watchWindow();
    m_screen = new PlayerScreen(std::move(parameters), std::move(player), lifecycle());
    Q_EMIT screenChanged();
    m_screen->start();
}

void PlayerScreenHost::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange) {
        watchWindow();
        lifecycleChanged();
    }
}

void PlayerScreenHost::watchWindow()
{
    if (m_window == window())
        return;
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    m_window = window();
    if (!m_window)
        return;
    connect(m_window, &QWindow::visibilityChanged, this, &PlayerScreenHost::lifecycleChanged);
}

PlayerLifecycle PlayerScreenHost::lifecycle() const
{
    const QWindow::Visibility visibility = m_window ? m_window->visibility() : QWindow::Windowed;
    // A closing window takes the page with it, which disposes the screen: nothing is left to detach.
    return playerLifecycle(visibility, qGuiApp->applicationState(), false);
}

void PlayerScreenHost::lifecycleChanged()
{
    if (m_screen && !m_screen->disposed())
        m_screen->setLifecycle(lifecycle());
}
