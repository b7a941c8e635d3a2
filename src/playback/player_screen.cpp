/*
 * Runs one screen's playback of a drama, from opening an episode to saving and closing. An open
 * starts in play(), which resets the shared m_state and hands over to the session; the session
 * answers through mediaOpened() or openFailed(). Player signals then drive danmaku, preloading,
 * automatic advance and recovery through the handlers below. The constructor builds the session,
 * recovery and LAN parts, while start() builds the parts that their callbacks also use, so start()
 * has to run before playback. Coroutines check a step guard after waiting, and dispose() lets them
 * drain before settle() deletes the screen.
 */
#include "playback/player_screen.h"

#include "core/app_repository.h"
#include "core/async.h"
#include "core/catalog_updates.h"
#include "core/failures.h"
#include "playback/danmaku/danmaku_controller.h"
#include "playback/engine/video_output_size.h"
#include "playback/player_page_layout.h"
#include "playback/playback_preloader.h"
#include "playback/player_interactions.h"
#include "playback/enhancement/video_enhancement.h"
#include "store/local_store.h"
#include "ui/toaster.h"

#include <QEventLoop>
#include <QTimer>

#include <exception>

namespace {

// Completion this close to a known end is the episode's true end.
constexpr qint64 kEndToleranceMs = 2000;
// The next episode is prepared from this far in, in its later half or its last 45 s, with 5 s buffered ahead.
constexpr qint64 kPreloadFromMs = 2000;
constexpr qint64 kPreloadTailMs = 45000;
constexpr qint64 kPreloadBufferMs = 5000;
const QString kPlaybackFailed = QStringLiteral("无法播放这一集，请重试或换一集。");
const QString kLocalRecoveryFailed = QStringLiteral("本地视频读取失败，请重试或重新下载；也可以手动改为在线播放。");
const QString kLocalFileRecoveryFailed = QStringLiteral("本地成品读取失败，请重试或重新生成。");
const QString kRecoveryFailed = QStringLiteral("自动恢复未成功，请检查网络后重试，也可换一集或选择其他清晰度。");

// The message of a failure meant for the user; a fixed text for any other.
QString playbackFailureText(const std::exception_ptr &failure)
{
    try {
        // An exception_ptr can only be examined by throwing it again, so the pointer must hold an
        // exception; a null one is not allowed here.
        std::rethrow_exception(failure);
    } catch (const AppFailure &app) {
        return app.error();
    } catch (...) {
        return kPlaybackFailed;
    }
}

// Tells a local media failure by the code of an AppFailure. An exception of another type counts as
// not local, whatever its text says.
bool isLocalMediaFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AppFailure &app) {
        return app.code() == QStringLiteral("local_media");
    } catch (...) {
        return false;
    }
}

} // namespace

// The order of the tests decides when several hold. Closing wins over everything, and a suspended
// application with a minimized window gives Paused, not Hidden. An application that has merely
// lost the focus stays Resumed, and Inactive is never returned.
PlayerLifecycle playerLifecycle(QWindow::Visibility visibility, Qt::ApplicationState state, bool closing)
{
    if (closing)
        return PlayerLifecycle::Detached;
    if (state == Qt::ApplicationSuspended)
        return PlayerLifecycle::Paused;
    if (visibility == QWindow::Hidden || visibility == QWindow::Minimized || state == Qt::ApplicationHidden)
        return PlayerLifecycle::Hidden;
    return PlayerLifecycle::Resumed;
}

namespace {

// Every screen not yet deleted, for the shut-down.
QList<QPointer<PlayerScreen>> &liveScreens()
{
    // Built on first use. The QPointers own nothing and turn null by themselves when their screen
    // is destroyed, which is what anyScreenLive() relies on.
    static QList<QPointer<PlayerScreen>> screens;
    return screens;
}

bool anyScreenLive()
{
    // A pointer whose screen is gone equals an empty QPointer, so this drops the dead entries
    // before the list is judged.
    liveScreens().removeAll(QPointer<PlayerScreen>());
    return !liveScreens().isEmpty();
}

} // namespace

// Disposes the screens and waits at most timeoutMs for them to be destroyed. Returns true only
// when none is left. It runs a nested event loop, so other events are handled before it returns.
bool PlayerScreen::closeAll(int timeoutMs)
{
    // Works on a copy, because anyScreenLive() removes entries from the shared list while this
    // function still needs its own.
    const QList<QPointer<PlayerScreen>> screens = liveScreens();
    for (const QPointer<PlayerScreen> &screen : screens) {
        if (screen)
            screen->dispose();
    }
    if (!anyScreenLive())
        return true;
    QEventLoop loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // The loop is the context object of these connections, so they end with it and a screen
    // destroyed after the time-out cannot reach a dead loop. Being queued, the check runs after
    // the destruction, not in the middle of it.
    for (const QPointer<PlayerScreen> &screen : screens) {
        if (screen)
            connect(screen, &QObject::destroyed, &loop, [&loop] {
                if (!anyScreenLive())
                    loop.quit();
            }, Qt::QueuedConnection);
    }
    loop.exec();
    // Counts again instead of asking why the loop ended, so a time-out that coincides with the
    // last deletion still reports success.
    return !anyScreenLive();
}

// Takes ownership of the player; the helpers get a raw pointer to it and references to m_state.
// The session is built first because recovery and the LAN bridge refer to it. The callbacks look
// up m_enhancement, m_danmaku and m_interactions when they are called, and these stay null until
// start().
PlayerScreen::PlayerScreen(Parameters parameters, std::unique_ptr<Player> player, PlayerLifecycle lifecycle,
                           QObject *parent)
    : QObject(parent), m_parameters(std::move(parameters)), m_player(std::move(player)),
      m_activity([this] { settle(); }), m_lifecycle(lifecycle)
{
    // Screens gone since leave their empty places here.
    liveScreens().removeAll(QPointer<PlayerScreen>());
    liveScreens().append(this);
    m_state.index = m_parameters.index;
    m_state.visible = lifecycle == PlayerLifecycle::Resumed;

    PlaybackSession::Callbacks session;
    session.beforeClose = [this] { return m_enhancement->beforeMedia(); };
    session.taken = [this](const PlaybackPlan &plan) {
        m_state.opened = true;
        m_recovery->planTaken(plan.local);
    };
    session.opened = [this](StaleStepGuard step, PlaybackPlan plan) {
        return mediaOpened(std::move(step), std::move(plan));
    };
    session.failed = [this](const std::exception_ptr &failure, bool inPlayer) { openFailed(failure, inPlayer); };
    session.flush = [this] { m_lan->flush(); };
    // The session exists before m_recovery does, hence the null test.
    session.dataCut = [this] { return m_recovery && m_recovery->dataCut(); };
    m_session = std::make_unique<PlaybackSession>(m_parameters, m_state, m_user, m_player.get(), m_activity,
                                                  std::move(session));
    connect(m_session.get(), &PlaybackSession::saveFailureChanged, this, [this] { notify(ProgressGroup); });

    PlaybackRecoveryDriver::Callbacks recovery;
    recovery.leave = [this] {
        // With opened cleared, handleCompleted() and handleError() ignore what the player still
        // reports about the media being left.
        m_state.opened = false;
        m_danmaku->setPlan(std::nullopt);
    };
    recovery.position = [this] { return currentPosition(); };
    // Setting recoveryAction makes play() keep the user's play or pause choice, leave a hand-off
    // attached and pass over the preloaded plan.
    recovery.reopen = [this](PlaybackRecoveryAction action, double position) {
        PlayOptions options;
        options.position = position;
        options.recoveryAction = action;
        return play(m_state.index, std::move(options));
    };
    recovery.stop = [this](PlaybackPlan plan, double position) { return stopRecovery(std::move(plan), position); };
    m_recovery = std::make_unique<PlaybackRecoveryDriver>(m_state, *m_session, m_player.get(), m_activity,
                                                          std::move(recovery));
    connect(m_recovery.get(), &PlaybackRecoveryDriver::requested, this, &PlayerScreen::recoveryRequested);

    PlaybackLanBridge::Callbacks lan;
    lan.title = [this] { return title(); };
    lan.position = [this] { return currentPosition(); };
    lan.stop = [this] { return stopForLan(); };
    lan.setPanelOpen = [this](bool open) { setPanelOpen(open); };
    lan.cancelInteractions = [this] { m_interactions->cancel(); };
    lan.notice = [this](const QString &text) { notice(text); };
    m_lan = std::make_unique<PlaybackLanBridge>(m_parameters, m_state, m_user, *m_session, m_player.get(),
                                                m_activity, std::move(lan));
}

PlayerScreen::~PlayerScreen()
{
    // Reached by deleteLater after the chain drained, or by a parent that never let the screen start.
    if (m_player && !m_player->disposed())
        m_player->dispose();
}

// The groups are bits and may be combined: StateGroup | EpisodeGroup emits stateChanged,
// episodeChanged and then changed. The general signal comes last and is emitted whatever the bits
// are.
void PlayerScreen::notify(int groups)
{
    if (groups & StateGroup)
        Q_EMIT stateChanged();
    if (groups & EpisodeGroup)
        Q_EMIT episodeChanged();
    if (groups & ProgressGroup)
        Q_EMIT progressChanged();
    if (groups & PreferencesGroup)
        Q_EMIT preferencesChanged();
    if (groups & PanelGroup)
        Q_EMIT panelOpenChanged();
    if (groups & FavoriteGroup)
        Q_EMIT favoriteChanged();
    if (groups & LanGroup)
        Q_EMIT lanChanged();
    if (groups & PartsGroup)
        Q_EMIT partsChanged();
    Q_EMIT changed();
}

// Builds the remaining parts, connects the player and opens the first episode. A second call, or
// one after dispose(), does nothing. The store must be present, as its preferences are read at
// once.
void PlayerScreen::start()
{
    if (m_state.started || m_state.disposed)
        return;
    m_state.started = true;
    LocalStore *const store = m_parameters.store;
    LanIncomingPlayback *const incoming = m_parameters.incoming;
    m_user = StaleStepGuard::of(this, store);
    // Judges the user by the epoch the push carried, so a change of user between the push and this
    // call makes the guard fail at once.
    if (incoming)
        m_user = m_user.atEpoch(incoming->userEpoch());

    const PlaybackPreferences preferences = store->playbackPreferences();
    m_speed = preferences.speed;
    m_quality = preferences.quality;
    m_danmakuEnabled = preferences.danmaku;

    m_preloader = std::make_unique<PlaybackPreloader>(m_parameters.repository);
    // The menus show the preparation.
    connect(m_preloader.get(), &PlaybackPreloader::changed, this, &PlayerScreen::changed);
    m_danmaku = std::make_unique<DanmakuController>(m_parameters.repository);
    m_danmaku->setEnabled(m_danmakuEnabled);
    connect(store, &LocalStore::changed, this, &PlayerScreen::accessChanged);
    // The favourite mark and the menus follow the store.
    connect(store, &LocalStore::changed, this, [this] { notify(FavoriteGroup); });

    m_enhancement = std::make_unique<VideoEnhancementController>(drama().category, m_player.get(),
                                                                 preferences.enhancement, drama().tags);
    // The surface may have been set before start(), when there was no controller to receive it.
    if (m_videoOutput)
        m_enhancement->setVideoOutput(m_videoOutput);
    PlayerInteractions::Callbacks callbacks;
    // Gestures and keys are refused while an episode loads, after a failure, behind an open panel,
    // when the screen is not visible and once the user has changed.
    callbacks.canControl = [this] {
        return !m_state.disposed && m_user.holds() && !m_state.loading && m_state.failure.isEmpty()
               && m_state.visible && !m_state.panelOpen;
    };
    callbacks.speed = [this] { return m_speed; };
    // Returns the text to show for the step. With ten episodes, index 0 and step -1 give -1 and
    // the first-episode text; index 9 and step 1 give 10 and the last-episode text. A valid step
    // starts the open without waiting and names the episode's own number, which need not be index
    // + 1.
    callbacks.stepEpisode = [this](int step) {
        const int index = m_state.index + step;
        if (index < 0)
            return QStringLiteral("已经是第一集");
        if (index >= m_parameters.detail.episodes.size())
            return QStringLiteral("已经是最后一集");
        fireAndForget(play(index));
        return QStringLiteral("第 %1 集").arg(m_parameters.detail.episodes.at(index).number);
    };
    callbacks.rotate = [this] { Q_EMIT rotateRequested(); };
    // Interactions count in milliseconds, seekTo() in seconds.
    callbacks.seekTo = [this](qint64 target) { fireAndForget(seekTo(double(target) / 1000)); };
    callbacks.togglePlayback = [this] { togglePlayback(); };
    m_interactions = std::make_unique<PlayerInteractions>(m_player.get(), std::move(callbacks));
    notify(PartsGroup);

    // The player is connected only now because the handlers use the danmaku, enhancement,
    // interaction and preload parts without asking whether they exist.
    Player *const player = m_player.get();
    connect(player, &Player::errorOccurred, this, &PlayerScreen::handleError);
    connect(player, &Player::completedChanged, this, &PlayerScreen::handleCompleted);
    connect(player, &Player::positionChanged, this, &PlayerScreen::handlePosition);
    connect(player, &Player::durationChanged, this, &PlayerScreen::refresh);
    connect(player, &Player::durationChanged, this, [this] { m_recovery->checkShortfall(); });
    connect(player, &Player::logMessage, this, [this](const QString &prefix, const QString &, const QString &text) {
        m_recovery->handleLog(prefix, text);
    });
    connect(player, &Player::bufferedPositionChanged, this, &PlayerScreen::refresh);
    connect(player, &Player::playingChanged, this, &PlayerScreen::refresh);
    connect(player, &Player::bufferingChanged, this, &PlayerScreen::refresh);
    connect(player, &Player::rateChanged, this, &PlayerScreen::refresh);
    // Slots run in the order of connection, so handleCompleted() has already acted, perhaps by
    // starting the next episode, when this refresh reads the state.
    connect(player, &Player::completedChanged, this, &PlayerScreen::refresh);
    connect(player, &Player::videoParamsChanged, this, &PlayerScreen::handleVideoParams);

    m_session->start();
    m_recovery->start();

    // The push tool shows the link's push and its device.
    if (LanPlaybackLink *link = LanPlaybackLink::instance())
        connect(link, &LanPlaybackLink::pushChanged, this, [this] { notify(LanGroup); });

    if (incoming)
        m_lan->adoptHandoff();

    // Adopted above: the hand-off's session is the screen's to give back.
    PlanLease handoff = incoming ? PlanLease(m_parameters.repository, incoming->plan()) : PlanLease();
    // An incoming push that was cancelled, or whose user has changed, opens nothing. Otherwise the
    // first open takes the lease, which is empty when there was no push.
    if (m_user.holds() && !(incoming && incoming->cancelled())) {
        PlayOptions options;
        options.position = m_parameters.startPosition;
        options.handoff = std::move(handoff);
        fireAndForget(play(m_state.index, std::move(options)));
    } else {
        incoming->fail(QStringLiteral("接收用户已变更，推送已取消"));
        handoff.reset();
        m_state.loading = false;
        m_state.failure = QStringLiteral("播放接收已取消");
        notify(StateGroup);
    }

    // After the first frame: every open screen shows the freshest record of the drama.
    QTimer::singleShot(0, this, [this] {
        if (m_state.disposed || !m_parameters.repository)
            return;
        CatalogUpdates *const updates = m_parameters.repository->updates();
        updates->publish(updates->current(drama()), true);
    });
}

QString PlayerScreen::title() const
{
    const QList<Episode> &episodes = m_parameters.detail.episodes;
    const int index = m_state.index;
    // An index outside the list leaves just the drama's title, so an empty episode list is
    // harmless here.
    if (index < 0 || index >= episodes.size())
        return drama().title;
    return drama().title + QStringLiteral(" · 第 ") + QString::number(episodes.at(index).number)
           + QStringLiteral(" 集");
}

int PlayerScreen::routeNumber() const
{
    const std::optional<PlaybackPlan> &plan = m_session->plan();
    // Route indexes start at 0, and the first route is not worth a number: index 0 or no plan
    // gives 0, index 1 gives 2.
    return plan && plan->routeIndex >= 1 ? int(plan->routeIndex + 1) : 0;
}

QString PlayerScreen::titleLine() const
{
    const QList<Episode> &episodes = m_parameters.detail.episodes;
    const int index = m_state.index;
    if (index < 0 || index >= episodes.size())
        return drama().title;
    const Episode &episode = episodes.at(index);
    const std::optional<PlaybackPlan> &plan = m_session->plan();
    // Before there is a plan the episode counts as not local and on the first route.
    return PlayerPageLayout::titleLine(drama().title, episode.number, plan && plan->local, episode.vip,
                                       plan ? plan->routeIndex : 0);
}

void PlayerScreen::setViewport(QSize size, bool television)
{
    m_viewport = size;
    m_viewportTelevision = television;
    if (m_enhancement)
        m_enhancement->setViewport(size, television);
}

void PlayerScreen::setVideoOutput(VideoOutputSurface *video)
{
    // Remembered as well as passed on, since start() hands it to the controller when the surface
    // comes first.
    m_videoOutput = video;
    if (m_enhancement)
        m_enhancement->setVideoOutput(video);
}

// Null before start() and for a controller that reports no support, so the caller has to test the
// result.
VideoEnhancementController *PlayerScreen::enhancementForUi() const
{
    return m_enhancement && m_enhancement->supported() ? m_enhancement.get() : nullptr;
}

QCoro::Task<> PlayerScreen::play(int index)
{
    return play(index, PlayOptions{});
}

// Opens an episode, replacing whatever is open. QCoro tasks start at once, so everything up to the
// last co_await runs inside the call and the caller finds m_state already set for the new episode.
// A bad index, a changed user or a disposed screen returns without touching anything.
QCoro::Task<> PlayerScreen::play(int index, PlayOptions options)
{
    // Keeps m_activity busy for the life of this coroutine, so settle() cannot delete the screen
    // while it is suspended. The other coroutines here do the same.
    const ScreenActivity::Running running(m_activity);
    const QList<Episode> &episodes = m_parameters.detail.episodes;
    if (m_state.disposed || !m_user.holds() || index < 0 || index >= episodes.size())
        co_return;
    m_interactions->cancel();
    // A new choice on this side ends the tie to the sending device. The open that brings the
    // hand-off and the reopening by recovery still belong to it.
    if (m_parameters.incoming && !options.handoff && !options.recoveryAction)
        m_lan->detachHandoff(QStringLiteral("接收端已更换播放内容"));
    // The choice to play online lasts for one episode: a retry or recovery at the same index keeps
    // it, another index drops it.
    if (index != m_state.index)
        m_onlineOverride = false;
    PlaybackSession::Open open;
    open.index = index;
    open.episode = episodes.at(index);
    open.candidate = std::move(options.handoff);
    // A hand-off comes before a preloaded plan. Recovery skips the preloader because it needs a
    // fresh plan, and so does a screen opened for local playback.
    if (!open.candidate && !options.recoveryAction && !m_parameters.local)
        open.candidate = m_preloader->take(drama(), open.episode, m_onlineOverride, m_quality);
    // Must follow take(), which needs what the preloader still holds.
    m_preloader->clear();
    const StaleStepGuard step = m_session->beginOpen();

    m_enhancement->suspend();
    // A seek still under way belongs to the former media; once superseded, it no longer ends the
    // danmaku's seek with a position from there.
    m_seeks.supersede();
    m_danmaku->setPlan(std::nullopt);
    m_state.opened = false;
    m_recovery->openStarted(!options.recoveryAction);
    // Recovery is not the user's doing, so an episode paused before it stays paused after it.
    if (!options.recoveryAction)
        m_state.playWhenReady = options.playWhenReady;
    // currentPosition() answers with this until the new media reports a place of its own. A retry
    // during loading at 90 s therefore starts at 90 s again, not at 0.
    m_fallbackPosition = options.position;
    m_showControlsOnReady = options.showControlsOnReady;

    m_state.index = index;
    m_state.loading = true;
    m_pictureShown = false;
    m_state.failure.clear();
    m_localFailure = false;
    m_status = options.recoveryAction == PlaybackRecoveryAction::Alternative ? QStringLiteral("正在切换备用线路")
               : options.recoveryAction == PlaybackRecoveryAction::Refresh ? QStringLiteral("正在重新获取播放地址")
                                                                            : QStringLiteral("正在准备播放");
    notify(StateGroup | EpisodeGroup);

    m_lan->renewHost();

    // Only Alternative asks for another route; Refresh asks again without moving on.
    open.nextRoute = options.recoveryAction == PlaybackRecoveryAction::Alternative;
    open.online = m_onlineOverride;
    open.quality = m_quality;
    open.position = options.position;
    co_await m_session->open(step, std::move(open));
}

// Finishes a successful open. The loading state stays set while the speed is applied, so controls
// and seeks are still refused during that wait.
QCoro::Task<> PlayerScreen::mediaOpened(StaleStepGuard step, PlaybackPlan plan)
{
    const ScreenActivity::Running running(m_activity);
    m_enhancement->mediaReady();
    m_lan->attach();
    m_recovery->resetHealth();
    co_await m_interactions->applySpeed();

    // Another open may have begun during the wait. Clearing its loading state or giving it this
    // plan's danmaku would mix two episodes.
    if (!step.holds())
        co_return;
    m_state.loading = false;
    m_danmaku->setPlan(plan);
    syncDanmaku();
    m_lan->acknowledgeHandoff();
    ++m_revision;
    notify(StateGroup | EpisodeGroup);
}

// Two kinds of failure end here. One raised in the player goes to recovery, with opened set again
// because play() cleared it. Any other is final: loading ends, the text is shown and the sending
// device is told.
void PlayerScreen::openFailed(const std::exception_ptr &failure, bool inPlayer)
{
    if (inPlayer) {
        m_state.opened = true;
        queueRecovery();
        return;
    }
    m_state.loading = false;
    // A failure also counts as local when the screen was opened for local playback and the user
    // has not switched to online.
    m_localFailure = isLocalMediaFailure(failure) || (m_parameters.local && !m_onlineOverride);
    m_state.failure = playbackFailureText(failure);
    m_lan->failHandoff(m_state.failure);
    notify(StateGroup | EpisodeGroup);
}

QCoro::Task<> PlayerScreen::retry(std::optional<int> quality)
{
    const ScreenActivity::Running running(m_activity);
    const double position = currentPosition();
    if (quality)
        m_quality = *quality;
    PlayOptions options;
    options.position = position;
    // A plain retry always wants to play. A change of quality keeps a paused episode paused,
    // unless a failure is on display: with retry(720), paused and no failure, this is false.
    options.playWhenReady = !quality || !m_state.failure.isEmpty() || m_player->playing();
    co_await play(m_state.index, std::move(options));
}

QCoro::Task<> PlayerScreen::switchOnline()
{
    // Set before the retry, which reopens the same index, so play() does not reset it.
    m_onlineOverride = true;
    return retry();
}

void PlayerScreen::retryPlayback()
{
    fireAndForget(retry());
}

void PlayerScreen::playEpisode(int index)
{
    if (index >= 0 && index < m_parameters.detail.episodes.size())
        fireAndForget(play(index));
}

void PlayerScreen::switchToOnline()
{
    fireAndForget(switchOnline());
}

void PlayerScreen::retrySave()
{
    fireAndForget(saveProgress());
}

PlaybackPreferences PlayerScreen::preferences() const
{
    PlaybackPreferences preferences;
    preferences.speed = m_speed;
    preferences.quality = m_quality;
    // Advance and preloading are not settings of this screen; they are reported as on, and
    // setPreferences() also stores them as on.
    preferences.autoAdvance = true;
    preferences.danmaku = m_danmakuEnabled;
    preferences.preload = true;
    if (m_enhancement)
        preferences.enhancement = m_enhancement->preferences();
    return preferences;
}

// Saves first and applies afterwards, so a failed save throws before anything on the screen has
// changed. It also throws when the screen is not running or the user has changed, so callers have
// to catch.
QCoro::Task<> PlayerScreen::setPreferences(PlaybackPreferences preferences)
{
    const ScreenActivity::Running running(m_activity);
    if (m_state.disposed || !m_state.started || !m_user.holds())
        throw StateError(QStringLiteral("当前用户已变更"));
    LocalStore *const store = m_parameters.store;
    m_interactions->cancel();
    preferences.autoAdvance = true;
    preferences.preload = true;
    co_await store->setPlaybackPreferences(preferences);
    if (m_state.disposed || !m_user.holds())
        co_return;
    // Compared before m_quality is overwritten below, as the later steps depend on the difference.
    const bool qualityChanged = preferences.quality != m_quality;
    m_enhancement->setPreferences(preferences.enhancement);
    m_speed = preferences.speed;
    m_quality = preferences.quality;
    m_danmakuEnabled = preferences.danmaku;
    m_danmaku->setEnabled(m_danmakuEnabled);
    syncDanmaku();
    // The prepared episode was fetched for the former quality.
    if (qualityChanged)
        m_preloader->clear();
    syncPreload();
    ++m_revision;
    notify(PreferencesGroup | StateGroup);
    co_await m_interactions->applySpeed();
    const std::optional<PlaybackPlan> &plan = m_session->plan();
    // The plan is read after the waits above, when it may have changed. A local plan is not
    // reopened for a new quality; the choice is just kept for later.
    if (qualityChanged && (!plan || !plan->local))
        co_await retry(preferences.quality);
}

bool PlayerScreen::favorite() const
{
    const LocalStore *store = m_parameters.store;
    return store && store->isFavorite(drama().id);
}

bool PlayerScreen::danmakuAvailable() const
{
    return drama().source == QStringLiteral("hongguo");
}

QCoro::Task<> PlayerScreen::toggleFavorite()
{
    const ScreenActivity::Running running(m_activity);
    LocalStore *const store = m_parameters.store;
    if (m_state.disposed || !store)
        co_return;
    try {
        co_await store->toggleFavorite(drama());
    } catch (...) {
        notice(QStringLiteral("追剧记录未能保存，请检查存储空间后重试"));
        co_return;
    }
    notify(FavoriteGroup);
}

QCoro::Task<> PlayerScreen::toggleDanmaku()
{
    const ScreenActivity::Running running(m_activity);
    if (m_state.disposed || !danmakuAvailable())
        co_return;
    // Flips a copy, so a save that fails leaves the present setting in force.
    PlaybackPreferences next = preferences();
    next.danmaku = !next.danmaku;
    try {
        co_await setPreferences(next);
    } catch (...) {
        notice(QStringLiteral("弹幕偏好未能保存，请重试"));
    }
}

void PlayerScreen::seekFromControls(double target)
{
    // The control works in milliseconds: 90500 becomes 90.5 s.
    fireAndForget(seekTo(target / 1000));
}

void PlayerScreen::toggleDanmakuFromControls()
{
    fireAndForget(toggleDanmaku());
}

void PlayerScreen::retryDanmakuFromControls()
{
    if (m_state.disposed)
        return;
    try {
        m_danmaku->retry();
    } catch (...) {
        notice(QStringLiteral("弹幕重试失败，请稍后再试"));
        return;
    }
    ++m_revision;
    notify(StateGroup);
}

QCoro::Task<> PlayerScreen::applyTelevisionSetting(TelevisionPlaybackSetting setting)
{
    const ScreenActivity::Running running(m_activity);
    if (m_state.disposed)
        co_return;
    try {
        co_await setPreferences(setting.appliedTo(preferences()));
    } catch (...) {
        notice(QStringLiteral("播放偏好未能保存，请重试"));
    }
}

// The place in seconds. While the loaded media is not the current episode, or the player reports
// 0, the last known or requested place is returned, so opening and failing do not lose it.
double PlayerScreen::currentPosition() const
{
    const qint64 position = m_player->position();
    if (m_session->loadedIndex() != m_state.index || position <= 0)
        return m_fallbackPosition;
    return double(position) / 1000;
}

QCoro::Task<> PlayerScreen::seekTo(double target)
{
    const ScreenActivity::Running running(m_activity);
    if (m_state.disposed || m_state.loading || !m_state.failure.isEmpty())
        co_return;
    m_lan->detachHandoff(QStringLiteral("接收端已调整播放位置"));
    // Each seek makes the one before it stale, so with quick repeated seeks only the latest ends
    // the danmaku's seek.
    const StaleStepGuard step = StaleStepGuard::begin(this, m_seeks);
    m_danmaku->beginSeek();
    m_enhancement->ignorePerformance();
    bool failed = false;
    try {
        co_await m_player->seek(target);
    } catch (...) {
        failed = true;
    }
    if (failed)
        notice(QStringLiteral("跳转失败，请重试"));
    // The danmaku continues at the target, 12.5 s giving 12500 ms, or after a failure at the place
    // where the player really is.
    if (step.holds())
        m_danmaku->endSeek(failed ? m_player->position() : qint64(target * 1000));
}

// Moves by seconds, held within the episode: from 5 s, -10 gives 0; from 55 s of 60, +10 gives 60.
// While the duration is unknown there is no upper limit.
void PlayerScreen::seek(int seconds)
{
    double target = double(m_player->position()) / 1000 + seconds;
    if (target < 0)
        target = 0;
    const double duration = double(m_player->duration()) / 1000;
    if (duration > 0 && target > duration)
        target = duration;
    fireAndForget(seekTo(target));
}

void PlayerScreen::togglePlayback()
{
    if (m_state.disposed || !m_state.started || m_state.loading || !m_state.failure.isEmpty())
        return;
    m_lan->detachHandoff(QStringLiteral("接收端已操作播放"));
    m_interactions->cancel();
    // The wish is taken from what the player does now, then used by all the steps below. Danmaku
    // and preloading read it too.
    m_state.playWhenReady = !m_player->playing();
    if (m_state.playWhenReady)
        m_enhancement->mediaReady();
    m_recovery->resetHealth();
    // At the end there is nothing left to resume, so the episode is opened again.
    if (m_state.playWhenReady && m_player->completed()) {
        fireAndForget(play(m_state.index));
        return;
    }
    if (m_state.playWhenReady) {
        m_player->play();
    } else {
        m_player->pause();
        fireAndForget(saveProgress(true));
    }
    syncDanmaku();
}

void PlayerScreen::setLifecycle(PlayerLifecycle lifecycle)
{
    if (m_lifecycle == lifecycle)
        return;
    m_lifecycle = lifecycle;
    // Before start() the parts that applyLifecycleVisibility() uses do not exist, so only the flag
    // is set.
    if (m_state.started && !m_state.disposed)
        applyLifecycleVisibility();
    else
        m_state.visible = lifecycle == PlayerLifecycle::Resumed;
}

void PlayerScreen::applyLifecycleVisibility(bool pauseWhenHidden)
{
    m_state.visible = m_lifecycle == PlayerLifecycle::Resumed;
    m_enhancement->setForeground(m_state.visible);
    syncDanmaku();
    syncPreload();
    m_recovery->resetHealth();
    if (!m_state.visible)
        m_interactions->cancel();
    const bool stopped = m_lifecycle == PlayerLifecycle::Paused || m_lifecycle == PlayerLifecycle::Inactive
                         || m_lifecycle == PlayerLifecycle::Hidden;
    // Clearing playWhenReady means that coming back to the foreground does not resume by itself;
    // the user has to press play. Detached is not among the stopped states.
    if (!m_state.visible && pauseWhenHidden && stopped) {
        m_state.playWhenReady = false;
        m_player->pause();
        fireAndForget(saveProgress(true));
    }
    // Recovery still pending from the hidden time is queued again once the screen can be seen.
    if (m_state.visible && m_recovery->pending())
        m_recovery->queueFor(false, false);
    notify(StateGroup);
}

void PlayerScreen::setPanelOpen(bool open)
{
    if (m_state.panelOpen == open)
        return;
    m_state.panelOpen = open;
    notify(PanelGroup);
}

// Runs on every change of the store. Losing the user, a lock or a block stops playback and drops
// the prepared episode.
void PlayerScreen::accessChanged()
{
    LocalStore *const store = m_parameters.store;
    if (m_state.disposed || !store)
        return;
    const bool away = !m_user.holds() || store->locked() || store->blocked();
    if (away) {
        m_preloader->clear();
        m_enhancement->suspend();
        m_state.playWhenReady = false;
        m_lan->detachHandoff(QStringLiteral("接收端用户已变更"));
        m_player->pause();
    }
    // A source that is no longer allowed takes away the danmaku alone; the video goes on.
    if (away || !store->allowsSource(QStringLiteral("hongguo")))
        m_danmaku->setPlan(std::nullopt);
}

void PlayerScreen::notice(const QString &text)
{
    if (!m_state.disposed)
        Toaster::instance().show(text);
}

void PlayerScreen::handlePosition(qint64 position)
{
    // Positions of 0 and those of media other than the current episode are ignored, so a reset
    // during reopening does not erase the remembered place.
    if (!m_state.disposed && m_session->loadedIndex() == m_state.index && position > 0)
        m_fallbackPosition = double(position) / 1000;
    refresh();
}

// Separates a true end from a broken stream. With a duration of 600000 ms, completion at 598500 is
// an end, while at 590000, or with an unknown duration, it goes to recovery.
void PlayerScreen::handleCompleted(bool completed)
{
    if (!completed || m_state.loading || m_state.disposed || !m_state.opened || !m_state.failure.isEmpty())
        return;
    const qint64 duration = m_player->duration();
    // An end reached on data that was cut off is no finished episode: the rest comes from another route.
    if (duration > 0 && m_player->position() >= duration - kEndToleranceMs && !m_recovery->dataCut()) {
        // Advances only while the user can see the video with no panel over it. Otherwise, and
        // after the last episode, playback stops and the progress is saved.
        if (m_state.visible && !m_state.panelOpen && m_state.index + 1 < m_parameters.detail.episodes.size()) {
            PlayOptions options;
            options.showControlsOnReady = false;
            fireAndForget(play(m_state.index + 1, std::move(options)));
        } else {
            m_state.playWhenReady = false;
            m_interactions->cancel();
            m_player->pause();
            fireAndForget(saveProgress(true));
        }
        return;
    }
    queueRecovery();
}

void PlayerScreen::handleError(const QString &text)
{
    // The enhancement sees the error first; when it reports having dealt with it, the stream needs
    // no recovery.
    if (m_enhancement->handlePlaybackError(text))
        return;
    if (!m_state.disposed && m_state.opened && !text.trimmed().isEmpty())
        queueRecovery();
}

void PlayerScreen::handleVideoParams(const QVariantMap &params)
{
    // The displayed size, turned by the rotation: a portrait clip stored sideways is shown upright.
    const std::optional<QSize> size = videoDisplaySize(params);
    if (m_state.disposed || !size)
        return;
    // The cast keeps the fraction: 1080 by 1920 gives 0.5625, where whole numbers would give 0.
    m_aspectRatio = double(size->width()) / size->height();
    m_pictureShown = true;
    notify(StateGroup);
    // The first picture may be what the hand-off waited for.
    m_lan->acknowledgeHandoff();
}

// Runs for every position, buffer and state change of the player, so the calls in it must bear
// frequent repetition.
void PlayerScreen::refresh()
{
    syncDanmaku();
    syncPreload();
    m_lan->acknowledgeHandoff();
}

void PlayerScreen::syncDanmaku()
{
    LocalStore *const store = m_parameters.store;
    if (m_state.disposed || !store)
        return;
    DanmakuController::Feed feed;
    feed.allowed = !m_state.loading && m_state.failure.isEmpty() && m_session->loadedIndex() == m_state.index
                   && m_user.holds() && !store->locked()
                   && !store->blocked() && store->allowsSource(QStringLiteral("hongguo"));
    feed.buffering = m_player->buffering();
    feed.durationMs = m_player->duration();
    feed.foreground = m_state.visible;
    // The danmaku moves only when the player runs, playback is wanted and the end has not been
    // reached.
    feed.playing = m_player->playing() && m_state.playWhenReady && !m_player->completed();
    feed.rate = m_player->rate();
    feed.positionMs = m_player->position();
    m_danmaku->update(feed);
}

void PlayerScreen::syncPreload()
{
    LocalStore *const store = m_parameters.store;
    if (m_state.disposed || !m_preloader)
        return;
    const QList<Episode> &episodes = m_parameters.detail.episodes;
    const std::optional<PlaybackPlan> &plan = m_session->plan();
    const bool eligible = m_state.visible && !m_parameters.local && !(plan && plan->local) && !m_state.loading
                          && m_state.failure.isEmpty() && m_session->loadedIndex() == m_state.index
                          && m_user.holds() && !store->locked() && !store->blocked()
                          && m_state.index + 1 < episodes.size();
    // When there is no next episode to prepare, or it may not be prepared, the preparation is
    // dropped. A pause or a stall below only suspends it.
    if (!eligible) {
        m_preloader->clear();
        return;
    }
    if (!m_player->playing() || m_player->buffering() || !m_state.playWhenReady) {
        m_preloader->pause();
        return;
    }
    const qint64 duration = m_player->duration();
    const qint64 position = m_player->position();
    if (duration <= 0 || position < kPreloadFromMs)
        return;
    // Either condition is enough. At 500 s of 1200 it is too early and at 600 s the later half
    // begins. In a 60 s episode the tail comes first, from 15 s on.
    if (position * 2 < duration && duration - position > kPreloadTailMs)
        return;
    // The buffered position is a place in the episode, not an amount: at 600000 ms it has to reach
    // 605000.
    if (m_player->bufferedPosition() - position < kPreloadBufferMs)
        return;
    m_preloader->prepare(drama(), episodes.at(m_state.index + 1), m_quality);
}

// Ends a recovery that has run out of attempts by showing the failure. An error while stopping is
// swallowed, since the user has to see the failure either way.
QCoro::Task<> PlayerScreen::stopRecovery(PlaybackPlan plan, double position)
{
    const ScreenActivity::Running running(m_activity);
    m_fallbackPosition = position;
    const StaleStepGuard step = m_session->currentOpen();
    try {
        co_await m_session->stopFailed(step, plan);
    } catch (...) {
    }
    // The user may have opened something else in the meantime, whose state must not be
    // overwritten.
    if (!step.holds())
        co_return;
    m_state.loading = false;
    m_localFailure = plan.local;
    // A remote plan points to the network. A local one suggests switching to online only where the
    // screen allows that.
    m_state.failure = !plan.local                ? kRecoveryFailed
                      : m_parameters.allowOnline ? kLocalRecoveryFailed
                                                 : kLocalFileRecoveryFailed;
    notify(StateGroup | EpisodeGroup);
}

QCoro::Task<> PlayerScreen::stopForLan()
{
    const ScreenActivity::Running running(m_activity);
    // Taken before the stop is queued, so an episode opened while it waits its turn is not paused
    // by it.
    const StaleStepGuard step = m_session->currentOpen();
    const auto stop = [this, step] { return stopStep(step); };
    co_await m_session->serialize(stop);
}

QCoro::Task<> PlayerScreen::stopStep(StaleStepGuard step)
{
    const ScreenActivity::Running running(m_activity);
    // Checked here and not in stopForLan(), because this runs only when the session's chain
    // reaches it.
    if (!step.holds() || !m_user.holds())
        co_return;
    m_state.playWhenReady = false;
    m_interactions->cancel();
    m_enhancement->suspend();
    m_recovery->resetHealth();
    m_player->pause();
    // Awaited, unlike the save in togglePlayback(), so the stop is not finished before the
    // progress is dealt with.
    co_await saveProgress(true);
}

// Shuts the screen down in order, without deleting it; further calls do nothing. The flag is set
// first so that callbacks arriving meanwhile turn back.
void PlayerScreen::dispose()
{
    if (m_state.disposed)
        return;
    m_state.disposed = true;
    // A screen that never started has no parts to close and nothing to wait for, so it can be
    // deleted as soon as it is idle.
    if (!m_state.started) {
        m_drained = true;
        settle();
        return;
    }
    QCoro::Task<> enhancementClosed = m_enhancement->close();
    m_lan->dispose();
    if (m_parameters.store)
        disconnect(m_parameters.store, nullptr, this, nullptr);
    m_danmaku->dispose();
    m_preloader->dispose();
    m_session->supersede();
    m_seeks.supersede();
    m_recovery->stop();
    m_interactions->dispose();
    // Starts while the session is still open and the player not yet disposed.
    fireAndForget(saveProgress(true));
    disconnect(m_player.get(), nullptr, this, nullptr);
    m_session->close();
    // An open waiting for a video output that never renders would hold the chain for ever.
    m_player->abandonOpens();
    fireAndForget(finishDisposal(std::move(enhancementClosed)));
    // Leaving full screen comes with the page's layout.
}

QCoro::Task<> PlayerScreen::finishDisposal(QCoro::Task<> enhancementClosed)
{
    const ScreenActivity::Running running(m_activity);
    // An empty step placed at the end of the session's chain: when it has run, the steps queued
    // before it are finished.
    const auto drained = []() -> QCoro::Task<> { co_return; };
    try {
        co_await m_session->serialize(drained);
    } catch (...) {
    }
    // A separate try, so a failure in the chain does not skip these waits.
    try {
        co_await m_interactions->pendingSpeedChange();
        co_await std::move(enhancementClosed);
    } catch (...) {
    }
    // The player goes only after the waits above, as the steps before may still be using it.
    m_player->dispose();
    m_drained = true;
}

void PlayerScreen::settle()
{
    // All three are needed: closing was asked for, the chain has drained and no coroutine is
    // running. deleteLater is used because this can be called from within the screen's own
    // members.
    if (m_state.disposed && m_drained && m_activity.idle())
        deleteLater();
}

void PlayerScreen::pushToDevice()
{
    fireAndForget(pushEpisode());
}
