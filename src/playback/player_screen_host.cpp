/*
 * Hosts one player screen for a QML page: it makes the player, starts the screen on it, and keeps
 * the screen told of the window's visibility, the application's state and the pane's size in
 * physical pixels. The page's calls for keys, panels, full screen and back pass through here,
 * where they are dropped or answered with a default while no screen exists. Window and display are
 * watched again whenever the item changes scene, so size and lifecycle reports follow the window
 * it is in. Work that waits on a dialog or on the window runs as a coroutine and holds guarded
 * pointers, since the host or the screen can go meanwhile.
 */
#include "playback/player_screen_host.h"

#include "core/app_repository.h"
#include "core/async.h"
#include "core/plan_lease.h"
#include "playback/engine/mpv_player.h"
#include "playback/engine/mpv_video_item.h"
#include "playback/player_interactions.h"
#include "playback/player_page_layout.h"
#include "store/local_store.h"
#include "ui/app_navigator.h"
#include "ui/catalog_pages.h"
#include "ui/dialogs.h"
#include "ui/next_frame.h"
#include "ui/toaster.h"

#include <QCoroTimer>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QVariantMap>

#include <chrono>

namespace {

// Shared by all hosts and empty until setPlayerFactory fills it. It is read at each creation, so a
// factory installed later affects just the screens made after it.
PlayerScreenHost::PlayerFactory &factory()
{
    static PlayerScreenHost::PlayerFactory installed;
    return installed;
}

// May throw, from the installed factory or from the constructor; createScreen turns a
// std::exception into a failure the page can show.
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

// Empty means that switchWindow drives the real window; an installed switch replaces both the
// request and the wait for its result.
PlayerScreenHost::FullscreenSwitch &fullscreenSwitch()
{
    static PlayerScreenHost::FullscreenSwitch installed;
    return installed;
}

bool isFullscreen(const QWindow *window)
{
    return window->visibility() == QWindow::FullScreen;
}

// The window's visibility, which a window manager may take a moment to follow, or refuse.
QCoro::Task<bool> switchWindow(QPointer<QWindow> window, bool fullscreen)
{
    using namespace std::chrono_literals;
    // The guarded pointer is tested here and again after each sleep, because the window can be
    // destroyed while the coroutine is suspended.
    if (!window)
        co_return false;
    if (fullscreen)
        window->showFullScreen();
    else
        window->showNormal();
    // Polls every 50 ms, at most 30 times: waited runs 0, 50, ... 1450 and the loop ends at 1500.
    // A window that follows at once costs no wait.
    for (int waited = 0; window && isFullscreen(window) != fullscreen && waited < 1500; waited += 50)
        co_await QCoro::sleepFor(50ms);
    // Reads the window's actual state, so a refused request, a timeout and a destroyed window all
    // give false.
    co_return window && isFullscreen(window) == fullscreen;
}

QCoro::Task<bool> requestFullscreen(QWindow *window, bool fullscreen)
{
    if (fullscreenSwitch())
        return fullscreenSwitch()(window, fullscreen);
    return switchWindow(window, fullscreen);
}

} // namespace

PlayerScreenHost::PlayerScreenHost(QQuickItem *parent) : QQuickItem(parent)
{
    // The application's state is one input of lifecycle(); the other, the window's visibility, is
    // connected in watchWindow because the window can change.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &PlayerScreenHost::lifecycleChanged);
}

PlayerScreenHost::~PlayerScreenHost()
{
    // Full screen goes first, while the window is still known. The screen is disposed of rather
    // than deleted: it outlives the host until its last saves are done, then deletes itself.
    leaveFullscreen();
    m_wakeLock.setHeld(false);
    if (m_screen)
        m_screen->dispose();
}

void PlayerScreenHost::setFullscreenSwitch(FullscreenSwitch fullscreenSwitch)
{
    ::fullscreenSwitch() = std::move(fullscreenSwitch);
}

void PlayerScreenHost::setTelevision(bool television)
{
    // Setting the same mode again must not fall through, or it would reset the full-screen state
    // and cancel input under way.
    if (m_television == television)
        return;
    m_television = television;
    // A mode change starts over out of desktop full screen.
    m_fullscreen = false;
    if (m_screen && m_screen->interactions())
        m_screen->interactions()->cancel();
    Q_EMIT pageChanged();
    // Reported even when the pane keeps its size; a new size follows with the layout.
    reportViewport();
    scheduleSystemUi();
}

bool PlayerScreenHost::showFullscreen() const
{
    return PlayerPageLayout::showFullscreen(m_television, m_fullscreen);
}

QString PlayerScreenHost::qualityLabel() const
{
    if (!m_screen)
        return PlayerPageLayout::qualityLabel(false, 0);
    // Without an open plan the episode counts as not local, so the label goes by the preferred
    // quality.
    const bool local = m_screen->plan() && m_screen->plan()->local;
    return PlayerPageLayout::qualityLabel(local, m_screen->preferences().quality);
}

QString PlayerScreenHost::titleLine() const
{
    if (!m_screen)
        return {};
    const DramaDetail &detail = m_screen->parameters().detail;
    const int index = m_screen->index();
    // An index outside the list leaves no episode to number, so the drama's title stands alone.
    if (index < 0 || index >= detail.episodes.size())
        return detail.drama.title;
    const Episode &episode = detail.episodes.at(index);
    const std::optional<PlaybackPlan> &plan = m_screen->plan();
    return PlayerPageLayout::titleLine(detail.drama.title, episode.number, plan && plan->local, episode.vip,
                                       plan ? plan->routeIndex : 0);
}

QString PlayerScreenHost::failureAction() const
{
    // With no screen, a retry is offered just when making the player failed; before the first
    // attempt there is nothing to retry and the text stays empty.
    if (!m_screen)
        return m_creationFailure.isEmpty() ? QString() : QStringLiteral("重试播放");
    const PlayerScreen::Parameters &parameters = m_screen->parameters();
    return PlayerPageLayout::failure(m_screen->localFailure(), parameters.allowOnline, parameters.local,
                                     parameters.repository && parameters.repository->isLocalFileRepository())
        .action;
}

QString PlayerScreenHost::failureExtra() const
{
    if (!m_screen)
        return {};
    const PlayerScreen::Parameters &parameters = m_screen->parameters();
    switch (PlayerPageLayout::failure(m_screen->localFailure(), parameters.allowOnline, parameters.local,
                                      parameters.repository && parameters.repository->isLocalFileRepository())
                .extra) {
    case PlayerPageLayout::FailureExtra::Online:
        return QStringLiteral("online");
    case PlayerPageLayout::FailureExtra::Diagnostics:
        return QStringLiteral("diagnostics");
    case PlayerPageLayout::FailureExtra::None:
        break;
    }
    return {};
}

// QML cannot read the plain layout struct, so its fields travel as a map whose keys the page has
// to spell the same way.
QVariantMap PlayerScreenHost::body(qreal width, qreal height, double aspectRatio)
{
    const PlayerPageLayout::Body body = PlayerPageLayout::body(width, height, aspectRatio);
    return {{QStringLiteral("row"), body.row},
            {QStringLiteral("panelWidth"), body.panelWidth},
            {QStringLiteral("videoHeight"), body.videoHeight}};
}

void PlayerScreenHost::rotate()
{
    fireAndForget(rotateAsync());
}

QCoro::Task<> PlayerScreenHost::rotateAsync()
{
    // A second toggle while the first still waits for the window is dropped; it would otherwise
    // take the unconfirmed state as the one to fall back to.
    if (m_television || m_togglingFullscreen)
        co_return;
    QPointer<PlayerScreenHost> self = this;
    const bool previous = m_fullscreen;
    const bool target = !showFullscreen();
    if (m_screen && m_screen->interactions())
        m_screen->interactions()->cancel();
    m_togglingFullscreen = true;
    // Set before the window has followed, so the page lays itself out for the target at once; a
    // failed switch puts the previous value back below.
    m_fullscreen = target;
    Q_EMIT pageChanged();
    const bool switched = co_await requestFullscreen(window(), target);
    // The host may have been destroyed during the wait, so no member may be touched before this
    // test.
    if (!self)
        co_return;
    if (!switched) {
        m_fullscreen = previous;
        Toaster::instance().show(QStringLiteral("无法切换全屏，请重试"));
    }
    m_togglingFullscreen = false;
    Q_EMIT pageChanged();
    scheduleSystemUi();
}

// True tells the caller to leave the page. False means that this back was spent on the full-screen
// toggle, which finishes later on its own.
bool PlayerScreenHost::back()
{
    if (PlayerPageLayout::back(m_television, m_fullscreen) == PlayerPageLayout::Back::Leave)
        return true;
    rotate();
    return false;
}

void PlayerScreenHost::setViewport(qreal width, qreal height)
{
    // Kept in logical pixels, so the same size can be reported again when the scale changes or
    // when a screen is made after the layout.
    m_viewport = QSizeF(width, height);
    reportViewport();
}

void PlayerScreenHost::reportViewport()
{
    if (!m_screen || m_screen->disposed() || m_viewport.isEmpty())
        return;
    // Converts to physical pixels, rounding each side: a pane of 801 by 450 at a ratio of 1.5 is
    // reported as 1202 by 675. Without a window the ratio is taken as 1.
    const qreal ratio = window() ? window()->devicePixelRatio() : 1;
    m_screen->setViewport(QSize(qRound(m_viewport.width() * ratio), qRound(m_viewport.height() * ratio)),
                          m_television);
}

void PlayerScreenHost::setPlayerFactory(PlayerFactory factory)
{
    ::factory() = std::move(factory);
}

// Null without a screen, and also when the installed factory made some other kind of player.
MpvPlayer *PlayerScreenHost::videoPlayer() const
{
    return m_screen ? qobject_cast<MpvPlayer *>(m_screen->player()) : nullptr;
}

void PlayerScreenHost::componentComplete()
{
    // By now QML has assigned the page's initial properties, which is why the screen is made here
    // and not in the constructor.
    QQuickItem::componentComplete();
    auto *repository = qobject_cast<AppRepository *>(m_repository);
    auto *store = qobject_cast<LocalStore *>(m_store);
    if (!repository || !store) {
        qWarning("PlayerScreenHost: the page needs a repository and a store");
        return;
    }
    // Comes before createScreen, which hands the new screen a lifecycle computed from the watched
    // window.
    watchWindow();
    createScreen();
}

void PlayerScreenHost::openSourceDiagnostics()
{
    fireAndForget(CatalogPages::openSourceDiagnostics(qobject_cast<AppRepository *>(m_repository), m_store,
                                                      m_launch.detail.drama));
}

void PlayerScreenHost::retryCreation()
{
    // Both conditions are needed: an existing screen must not be replaced, and without a recorded
    // failure creation was not attempted or could not be.
    if (!m_screen && !m_creationFailure.isEmpty())
        createScreen();
}

void PlayerScreenHost::createScreen()
{
    auto *repository = qobject_cast<AppRepository *>(m_repository);
    auto *store = qobject_cast<LocalStore *>(m_store);
    std::unique_ptr<Player> player;
    try {
        player = makePlayer();
    } catch (const std::exception &failure) {
        qWarning("PlayerScreenHost: no player: %s", failure.what());
        m_creationFailure = QStringLiteral("无法播放这一集，请重试或换一集。");
        // A hand-off waiting for this page hears of it, and its stream goes back at once.
        if (LanIncomingPlayback *incoming = m_launch.incoming) {
            // Cleared first, so that a later retryCreation starts from a launch without this
            // hand-off, which has already been answered as failed.
            m_launch.incoming = nullptr;
            incoming->adopt();
            incoming->fail(m_creationFailure);
            PlanLease(repository, incoming->plan()).reset();
        }
        Q_EMIT screenChanged();
        Q_EMIT pageChanged();
        return;
    }
    m_creationFailure.clear();
    PlayerScreen::Parameters parameters{m_launch, repository, store};
    // Has no parent on purpose: a disposed screen must outlive the host to drain. The launch is
    // copied, since the dialogs and a retry still read it here.
    m_screen = new PlayerScreen(std::move(parameters), std::move(player), lifecycle());
    connect(m_screen, &PlayerScreen::changed, this, &PlayerScreenHost::pageChanged);
    connect(m_screen, &PlayerScreen::rotateRequested, this, &PlayerScreenHost::rotate);
    // Follows the player's own state, so the lock is dropped on a pause, at the end or on an error
    // as soon as playing turns false.
    connect(m_screen->player(), &Player::playingChanged, this, [this](bool playing) {
        m_wakeLock.setHeld(playing);
        Q_EMIT pageChanged();
    });
    // Covers an output the page set before the screen existed; setVideoOutput covers one that
    // arrives afterwards.
    if (auto *video = qobject_cast<MpvVideoItem *>(m_videoOutput))
        m_screen->setVideoOutput(video);
    // Started before the page hears of it: the page's bindings take a frame's worth of time, and the first
    // episode's resolve goes to the core meanwhile.
    m_screen->start();
    // The pane may have been laid out before there was a screen, and that report was dropped; this
    // one delivers the kept size.
    reportViewport();
    Q_EMIT screenChanged();
    Q_EMIT pageChanged();
}

void PlayerScreenHost::setVideoOutput(QQuickItem *item)
{
    if (item == m_videoOutput)
        return;
    m_videoOutput = item;
    if (auto *video = qobject_cast<MpvVideoItem *>(item); video && m_screen)
        m_screen->setVideoOutput(video);
    Q_EMIT configured();
}

void PlayerScreenHost::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    // The item has entered or left a window's scene, so window() may now be another one or null.
    if (change == ItemSceneChange) {
        watchWindow();
        lifecycleChanged();
    }
}

void PlayerScreenHost::leaveFullscreen()
{
    // The window never stays in full screen after the player; the page leaves its window before it is destroyed.
    if (m_fullscreen && m_window && isFullscreen(m_window))
        m_window->showNormal();
}

void PlayerScreenHost::watchWindow()
{
    // Reached from both componentComplete and itemChange; the early return keeps each signal
    // connected once per window.
    if (m_window == window())
        return;
    // Has to run while m_window still names the old window, the one that may be in full screen.
    leaveFullscreen();
    if (m_window) {
        // Without this the old window would go on driving the lifecycle and the close handling of
        // a page it no longer shows.
        disconnect(m_window, nullptr, this, nullptr);
        m_window->removeEventFilter(this);
    }
    m_window = window();
    if (!m_window)
        return;
    connect(m_window, &QWindow::visibilityChanged, this, &PlayerScreenHost::lifecycleChanged);
    // Another screen, or another scale on this one, changes the pixels without a new layout.
    connect(m_window, &QWindow::screenChanged, this, [this] {
        watchScreen();
        reportViewport();
    });
    watchScreen();
    m_window->installEventFilter(this);
}

void PlayerScreenHost::watchScreen()
{
    // The old display must be let go first: its scale no longer matters, and a repeated call for
    // the same display would connect the signals twice.
    if (m_windowScreen)
        disconnect(m_windowScreen, nullptr, this, nullptr);
    m_windowScreen = m_window ? m_window->screen() : nullptr;
    if (!m_windowScreen)
        return;
    connect(m_windowScreen, &QScreen::logicalDotsPerInchChanged, this, &PlayerScreenHost::reportViewport);
    connect(m_windowScreen, &QScreen::physicalDotsPerInchChanged, this, &PlayerScreenHost::reportViewport);
}

bool PlayerScreenHost::eventFilter(QObject *watched, QEvent *event)
{
    // A window that closes takes the player with it now, while the event loop still runs for the last save and
    // the player's end; the page itself may live on until the engine goes. A close someone refused keeps it.
    if (watched == m_window && event->type() == QEvent::Close) {
        // Queued, because the filter sees the close before the window has accepted or refused it.
        // When the call runs, visibility gives the answer. With the host as context, the call is
        // dropped if the host is gone by then.
        QMetaObject::invokeMethod(this, [this] {
            if (m_window && !m_window->isVisible() && m_screen && !m_screen->disposed()) {
                m_wakeLock.setHeld(false);
                m_screen->dispose();
            }
        }, Qt::QueuedConnection);
    }
    return QQuickItem::eventFilter(watched, event);
}

PlayerLifecycle PlayerScreenHost::lifecycle() const
{
    // Outside any window the pane counts as shown, which leaves the application's state to decide.
    const QWindow::Visibility visibility = m_window ? m_window->visibility() : QWindow::Windowed;
    // A closing window takes the page with it, which disposes the screen: nothing is left to detach.
    return playerLifecycle(visibility, qGuiApp->applicationState(), false);
}

void PlayerScreenHost::lifecycleChanged()
{
    if (m_screen && !m_screen->disposed())
        m_screen->setLifecycle(lifecycle());
}

bool PlayerScreenHost::key(int key, int modifiers, bool autoRepeat, bool press, bool primaryFocus, bool current)
{
    // Interactions are missing until the screen has started. False reports the key as not handled.
    if (!m_screen || m_screen->disposed() || !m_screen->interactions())
        return false;
    if (!PlayerPageLayout::routesKeys(m_television, m_screen->panelOpen(), primaryFocus, current))
        return false;
    return m_screen->interactions()->key(key, Qt::KeyboardModifiers(modifiers), autoRepeat, press);
}

// True obliges the caller to close the panel again, through endPanel or setPanelOpen(false). While
// one panel is open a second is refused, so two dialogs cannot both clear the same flag.
bool PlayerScreenHost::beginPanel()
{
    if (!m_screen || m_screen->disposed() || m_screen->panelOpen())
        return false;
    if (m_screen->interactions())
        m_screen->interactions()->cancel();
    m_screen->setPanelOpen(true);
    return true;
}

void PlayerScreenHost::endPanel(int index)
{
    if (!m_screen || m_screen->disposed())
        return;
    m_screen->setPanelOpen(false);
    // A negative index means nothing was chosen, and the shown episode is skipped so that picking
    // it does not restart it.
    if (index >= 0 && index != m_screen->index())
        fireAndForget(m_screen->play(index));
}

void PlayerScreenHost::televisionSettings()
{
    fireAndForget(televisionSettingsAsync());
}

void PlayerScreenHost::televisionEpisodes()
{
    fireAndForget(televisionEpisodesAsync());
}

QCoro::Task<> PlayerScreenHost::televisionSettingsAsync()
{
    if (!beginPanel())
        co_return;
    // The dialog can outlast both page and screen, so after the wait the code uses this guarded
    // copy and no member of the host.
    QPointer<PlayerScreen> screen = m_screen;
    const PlaybackPreferences preferences = screen->preferences();
    QVariantList qualities;
    // Before a plan is open the list stays empty and the dialog gets no qualities to choose from.
    if (screen->plan()) {
        for (qint64 quality : screen->plan()->qualities)
            qualities << quality;
    }
    // The dialog binds to the screen for what changes while it shows (danmaku, preloading, the favourite).
    Dialogs::CustomView request;
    request.view = PageNavigator::page(u"Kavelin/Playback", u"TelevisionSettingsDialog.qml");
    request.properties.insert(QStringLiteral("screen"), QVariant::fromValue<QObject *>(screen.data()));
    request.properties.insert(QStringLiteral("speed"), preferences.speed);
    request.properties.insert(QStringLiteral("quality"), preferences.quality);
    request.properties.insert(QStringLiteral("qualities"), qualities);
    const QVariant answer = co_await Dialogs::instance().showView(std::move(request));
    if (!screen || screen->disposed())
        co_return;
    // The panel is marked closed before the answer is carried out, also when the dialog was
    // dismissed without one.
    screen->setPanelOpen(false);
    // Following the drama is the screen's own change, not a playback preference.
    if (answer.toMap().value(QStringLiteral("favorite")).toBool())
        co_await screen->toggleFavorite();
    else if (answer.isValid())
        co_await screen->applyTelevisionSetting(TelevisionPlaybackSetting::fromVariant(answer));
}

QCoro::Task<> PlayerScreenHost::televisionEpisodesAsync()
{
    if (!beginPanel())
        co_return;
    QPointer<PlayerScreen> screen = m_screen;
    Dialogs::CustomView request;
    request.view = PageNavigator::page(u"Kavelin/Playback", u"TelevisionEpisodeDialog.qml");
    request.properties.insert(QStringLiteral("detail"), QVariant::fromValue(m_launch.detail));
    request.properties.insert(QStringLiteral("index"), screen->index());
    const QVariant answer = co_await Dialogs::instance().showView(std::move(request));
    if (!screen || screen->disposed())
        co_return;
    screen->setPanelOpen(false);
    bool isIndex = false;
    // toInt gives 0 for an answer it cannot convert, which is also the first episode's index; the
    // flag tells a real choice of 0 from a dismissed dialog.
    const int index = answer.toInt(&isIndex);
    if (answer.isValid() && isIndex && index >= 0 && index < screen->parameters().detail.episodes.size()
        && index != screen->index())
        co_await screen->play(index);
}

void PlayerScreenHost::scheduleSystemUi()
{
    // Deferred by a frame, so the values are read when the callback runs, not when it was
    // scheduled. If several calls pile up, the first records the new state and the rest find
    // nothing changed.
    NextFrame::after(this, this, [this] {
        if (!m_television || showFullscreen() == m_systemFullscreen)
            return;
        m_systemFullscreen = showFullscreen();
        // The platform's immersive or edge-to-edge system bars: a desktop window has none to change.
    });
}
