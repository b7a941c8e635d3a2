#include "playback/player_screen.h"

#include "core/app_repository.h"
#include "core/async.h"
#include "core/catalog_updates.h"
#include "core/failures.h"
#include "core/random_id.h"
#include "core/watch_entry.h"
#include "lan/data/lan_playback_intent.h"
#include "playback/danmaku_controller.h"
#include "playback/playback_loader.h"
#include "playback/player_page_layout.h"
#include "playback/playback_preloader.h"
#include "playback/player_interactions.h"
#include "playback/video_enhancement.h"
#include "store/local_store.h"
#include "ui/toaster.h"

#include <QTimer>

#include <cmath>
#include <exception>

namespace {

constexpr qint64 kProgressIntervalMs = 5000;
constexpr qint64 kHealthIntervalMs = 1000;
// Completion this close to a known end is the episode's true end.
constexpr qint64 kEndToleranceMs = 2000;
constexpr qint64 kMinimumSavedMs = 100;
constexpr qint64 kRecoveryDelayMs = 900;
// Gained during the debounce, playback has come back by itself.
constexpr qint64 kRecoveredMs = 300;
// The next episode is prepared from this far in, in its later half or its last 45 s, with 5 s buffered ahead.
constexpr qint64 kPreloadFromMs = 2000;
constexpr qint64 kPreloadTailMs = 45000;
constexpr qint64 kPreloadBufferMs = 5000;
const QString kPlaybackFailed = QStringLiteral("无法播放这一集，请重试或换一集。");
const QString kSaveFailed = QStringLiteral("观看进度尚未保存，请检查存储空间后重试。");
const QString kLocalRecoveryFailed = QStringLiteral("本地视频读取失败，请重试或重新下载；也可以手动改为在线播放。");
const QString kLocalFileRecoveryFailed = QStringLiteral("本地成品读取失败，请重试或重新生成。");
const QString kRecoveryFailed = QStringLiteral("自动恢复未成功，请检查网络后重试，也可换一集或选择其他清晰度。");
const QString kPlaybackMoved = QStringLiteral("本机播放内容已变更");
const QString kPushFailed = QStringLiteral("推送失败，请重试");

// One turn of the event loop.
QCoro::Task<> nextTurn()
{
    Completion<void> turned;
    QTimer::singleShot(0, [turned]() mutable { turned.resolve(); });
    co_await turned;
}

// The message of a failure meant for the user; a fixed text for any other.
QString playbackFailureText(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AppFailure &app) {
        return app.error();
    } catch (...) {
        return kPlaybackFailed;
    }
}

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

class PlayerScreen::Running
{
public:
    explicit Running(PlayerScreen *screen) : m_screen(screen) { ++m_screen->m_running; }
    ~Running()
    {
        --m_screen->m_running;
        m_screen->settle();
    }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

private:
    PlayerScreen *m_screen;
};

PlayerScreen::PlayerScreen(Parameters parameters, std::unique_ptr<Player> player, PlayerLifecycle lifecycle,
                           QObject *parent)
    : QObject(parent), m_parameters(std::move(parameters)), m_player(std::move(player)), m_lifecycle(lifecycle)
{
    m_index = m_parameters.index;
    m_visible = lifecycle == PlayerLifecycle::Resumed;
    m_hostToken = randomHexId();
}

PlayerScreen::~PlayerScreen()
{
    // Reached by deleteLater after the chain drained, or by a parent that never let the screen start.
    if (m_player && !m_player->disposed())
        m_player->dispose();
}

void PlayerScreen::start()
{
    if (m_started || m_disposed)
        return;
    m_started = true;
    LocalStore *const store = m_parameters.store;
    LanIncomingPlayback *const incoming = m_parameters.incoming;
    m_user = StaleStepGuard::of(this, store);
    if (incoming)
        m_user = m_user.atEpoch(incoming->userEpoch());

    const PlaybackPreferences preferences = store->playbackPreferences();
    m_speed = preferences.speed;
    m_quality = preferences.quality;
    m_danmakuEnabled = preferences.danmaku;

    m_loader = std::make_unique<PlaybackLoader>(m_parameters.repository);
    m_preloader = std::make_unique<PlaybackPreloader>(m_parameters.repository);
    connect(m_preloader.get(), &PlaybackPreloader::changed, this, &PlayerScreen::changed);
    m_danmaku = std::make_unique<DanmakuController>(m_parameters.repository);
    m_danmaku->setEnabled(m_danmakuEnabled);
    connect(store, &LocalStore::changed, this, &PlayerScreen::accessChanged);
    // The favourite mark and the menus follow the store.
    connect(store, &LocalStore::changed, this, &PlayerScreen::changed);

    m_enhancement = std::make_unique<VideoEnhancementController>(drama().category, m_player.get(),
                                                                 preferences.enhancement, drama().tags);
    if (m_videoOutput)
        m_enhancement->setVideoOutput(m_videoOutput);
    PlayerInteractions::Callbacks callbacks;
    callbacks.canControl = [this] {
        return !m_disposed && m_user.holds() && !m_loading && m_failure.isEmpty() && m_visible && !m_panelOpen;
    };
    callbacks.speed = [this] { return m_speed; };
    callbacks.stepEpisode = [this](int step) {
        const int index = m_index + step;
        if (index < 0)
            return QStringLiteral("已经是第一集");
        if (index >= m_parameters.detail.episodes.size())
            return QStringLiteral("已经是最后一集");
        fireAndForget(play(index));
        return QStringLiteral("第 %1 集").arg(m_parameters.detail.episodes.at(index).number);
    };
    callbacks.rotate = [this] { Q_EMIT rotateRequested(); };
    callbacks.seekTo = [this](qint64 target) { fireAndForget(seekTo(double(target) / 1000)); };
    callbacks.togglePlayback = [this] { togglePlayback(); };
    m_interactions = std::make_unique<PlayerInteractions>(m_player.get(), std::move(callbacks));

    Player *const player = m_player.get();
    connect(player, &Player::errorOccurred, this, &PlayerScreen::handleError);
    connect(player, &Player::completedChanged, this, &PlayerScreen::handleCompleted);
    connect(player, &Player::positionChanged, this, &PlayerScreen::handlePosition);
    connect(player, &Player::durationChanged, this, &PlayerScreen::refresh);
    connect(player, &Player::durationChanged, this, &PlayerScreen::checkShortfall);
    connect(player, &Player::logMessage, this,
            [this](const QString &prefix, const QString &, const QString &text) { handleLog(prefix, text); });
    connect(player, &Player::bufferedPositionChanged, this, &PlayerScreen::refresh);
    connect(player, &Player::playingChanged, this, &PlayerScreen::refresh);
    connect(player, &Player::bufferingChanged, this, &PlayerScreen::refresh);
    connect(player, &Player::rateChanged, this, &PlayerScreen::refresh);
    connect(player, &Player::completedChanged, this, &PlayerScreen::refresh);
    connect(player, &Player::videoParamsChanged, this, &PlayerScreen::handleVideoParams);

    connect(&m_progressTimer, &Ticker::tick, this, [this] { fireAndForget(saveProgress()); });
    connect(&m_healthTimer, &Ticker::tick, this, &PlayerScreen::checkHealth);
    m_progressTimer.start(kProgressIntervalMs);
    m_healthTimer.start(kHealthIntervalMs);

    // The push tool shows the link's push and its device.
    if (LanPlaybackLink *link = LanPlaybackLink::instance())
        connect(link, &LanPlaybackLink::pushChanged, this, &PlayerScreen::changed);

    if (incoming) {
        incoming->adopt();
        incoming->setStop([self = QPointer<PlayerScreen>(this)] { return stopForLanIfAlive(self, true); });
    }

    // Adopted above: the hand-off's session is the screen's to give back.
    PlanLease handoff = incoming ? PlanLease(m_parameters.repository, incoming->plan()) : PlanLease();
    if (m_user.holds() && !(incoming && incoming->cancelled())) {
        PlayOptions options;
        options.position = m_parameters.startPosition;
        options.handoff = std::move(handoff);
        fireAndForget(play(m_index, std::move(options)));
    } else {
        incoming->fail(QStringLiteral("接收用户已变更，推送已取消"));
        handoff.reset();
        m_loading = false;
        m_failure = QStringLiteral("播放接收已取消");
        Q_EMIT changed();
    }

    // After the first frame: every open screen shows the freshest record of the drama.
    QTimer::singleShot(0, this, [this] {
        if (m_disposed || !m_parameters.repository)
            return;
        CatalogUpdates *const updates = m_parameters.repository->updates();
        updates->publish(updates->current(drama()), true);
    });
}

QString PlayerScreen::title() const
{
    const QList<Episode> &episodes = m_parameters.detail.episodes;
    if (m_index < 0 || m_index >= episodes.size())
        return drama().title;
    return drama().title + QStringLiteral(" · 第 ") + QString::number(episodes.at(m_index).number)
           + QStringLiteral(" 集");
}

int PlayerScreen::routeNumber() const
{
    return m_plan && m_plan->routeIndex >= 1 ? int(m_plan->routeIndex + 1) : 0;
}

QString PlayerScreen::titleLine() const
{
    const QList<Episode> &episodes = m_parameters.detail.episodes;
    if (m_index < 0 || m_index >= episodes.size())
        return drama().title;
    const Episode &episode = episodes.at(m_index);
    return PlayerPageLayout::titleLine(drama().title, episode.number, m_plan && m_plan->local, episode.vip,
                                       m_plan ? m_plan->routeIndex : 0);
}

void PlayerScreen::setViewport(QSize size, bool television)
{
    if (m_enhancement)
        m_enhancement->setViewport(size, television);
}

void PlayerScreen::setVideoOutput(VideoOutputSurface *video)
{
    m_videoOutput = video;
    if (m_enhancement)
        m_enhancement->setVideoOutput(video);
}

VideoEnhancementController *PlayerScreen::enhancementForUi() const
{
    return m_enhancement && m_enhancement->supported() ? m_enhancement.get() : nullptr;
}

QCoro::Task<> PlayerScreen::serialize(std::function<QCoro::Task<>()> step)
{
    return m_queue.run(std::move(step));
}

QCoro::Task<> PlayerScreen::play(int index)
{
    return play(index, PlayOptions{});
}

QCoro::Task<> PlayerScreen::play(int index, PlayOptions options)
{
    const Running running(this);
    const QList<Episode> &episodes = m_parameters.detail.episodes;
    if (m_disposed || !m_user.holds() || index < 0 || index >= episodes.size())
        co_return;
    m_interactions->cancel();
    if (m_parameters.incoming && !options.handoff && !options.recoveryAction) {
        m_handoffAttached = false;
        failHandoff(QStringLiteral("接收端已更换播放内容"));
    }
    if (index != m_index)
        m_onlineOverride = false;
    const Episode episode = episodes.at(index);

    PlanLease candidate = std::move(options.handoff);
    if (!candidate && !options.recoveryAction && !m_parameters.local)
        candidate = m_preloader->take(drama(), episode, m_onlineOverride, m_quality);
    m_preloader->clear();
    const StaleStepGuard step = StaleStepGuard::begin(this, m_opens);

    m_enhancement->suspend();
    m_seeks.supersede();
    m_danmaku->setPlan(std::nullopt);
    m_opened = false;
    m_recoveryPending = false;
    m_recoveryForFailure = false;
    m_recoveryForDataShort = false;
    m_recoveryTimer.cancel();
    m_health.reset();
    if (!options.recoveryAction) {
        m_recovery.reset();
        m_playWhenReady = options.playWhenReady;
    }
    m_fallbackPosition = options.position;
    m_showControlsOnReady = options.showControlsOnReady;

    m_index = index;
    m_loading = true;
    m_failure.clear();
    m_localFailure = false;
    m_status = options.recoveryAction == PlaybackRecoveryAction::Alternative ? QStringLiteral("正在切换备用线路")
               : options.recoveryAction == PlaybackRecoveryAction::Refresh ? QStringLiteral("正在重新获取播放地址")
                                                                            : QStringLiteral("正在准备播放");
    Q_EMIT changed();

    if (LanPlaybackLink *link = LanPlaybackLink::instance())
        link->detachPlayback(m_hostToken);
    m_hostToken = randomHexId();
    attachLanPlayback();

    // Every lease here that nobody took is dropped when the play ends: the candidate when no request used it, the
    // previous route after its fallback, the loaded plan when no open step took it.
    const bool holdPrevious = options.recoveryAction == PlaybackRecoveryAction::Alternative;
    PlanLease previous;
    PlanLease loaded;
    std::optional<PlaybackPlan> opening;
    std::exception_ptr failure;
    try {
        const auto closeStep = [this, step, holdPrevious, &previous] {
            return closeMedia(step, holdPrevious, &previous);
        };
        co_await serialize(closeStep);
        if (step.holds()) {
            if (previous)
                loaded = co_await m_loader->fallback(*previous);
            else if (!candidate)
                loaded = co_await m_loader->load(drama(), episode, m_parameters.local, m_onlineOverride, m_quality);
            else
                loaded = co_await m_loader->use(std::move(candidate));
        }
        if (loaded) {
            opening = loaded.plan();
            const double position = options.position;
            const auto openStep = [this, step, index, &loaded, position] {
                return openMedia(step, index, &loaded, position);
            };
            co_await serialize(openStep);
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        if (step.holds() && opening && m_plan.plan() == opening) {
            // The player had the plan: the engine or the speed change failed.
            m_opened = true;
            queueRecovery();
        } else {
            loaded.reset();
            if (step.holds()) {
                m_loading = false;
                m_localFailure = isLocalMediaFailure(failure) || (m_parameters.local && !m_onlineOverride);
                m_failure = playbackFailureText(failure);
                failHandoff(m_failure);
                Q_EMIT changed();
            }
        }
    }
    candidate.reset();
    previous.reset();
}

QCoro::Task<> PlayerScreen::closeMedia(StaleStepGuard step, bool holdPrevious, PlanLease *previous)
{
    const Running running(this);
    if (!step.holds())
        co_return;
    co_await saveProgress(true);
    co_await m_enhancement->beforeMedia();
    if (!step.holds())
        co_return;
    m_loadedIndex = -1;
    m_player->stop();
    if (holdPrevious)
        *previous = std::move(m_plan);
    else
        m_plan.reset();
}

QCoro::Task<> PlayerScreen::openMedia(StaleStepGuard step, int index, PlanLease *lease, double position)
{
    const Running running(this);
    if (!step.holds()) {
        lease->reset();
        co_return;
    }
    const PlaybackPlan plan = **lease;
    if (plan.url.isEmpty())
        throw AppFailure(QStringLiteral("站源未返回播放地址，请重试"));

    m_plan = std::move(*lease);
    m_opened = true;
    m_shortfall.reset(plan.local);
    MpvOpenOptions open;
    for (const auto &[name, value] : std::as_const(plan.headers))
        open.headers.append({name, value});
    open.start = position > 0 ? double(std::llround(position * 1000)) / 1000 : 0;
    open.play = m_visible && m_playWhenReady;
    open.local = plan.local;
    open.decryptionKey = plan.decryptionKey;
    co_await m_player->open(plan.url, open);

    if (!step.holds())
        co_return;
    m_loadedIndex = index;
    m_enhancement->mediaReady();
    attachLanPlayback();
    m_health.reset();
    co_await m_interactions->applySpeed();

    if (!step.holds())
        co_return;
    m_loading = false;
    m_danmaku->setPlan(plan);
    syncDanmaku();
    acknowledgeHandoff();
    ++m_revision;
    Q_EMIT changed();
}

QCoro::Task<> PlayerScreen::retry(std::optional<int> quality)
{
    const Running running(this);
    const double position = currentPosition();
    if (quality)
        m_quality = *quality;
    PlayOptions options;
    options.position = position;
    options.playWhenReady = !quality || !m_failure.isEmpty() || m_player->playing();
    co_await play(m_index, std::move(options));
}

QCoro::Task<> PlayerScreen::switchOnline()
{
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
    preferences.autoAdvance = true;
    preferences.danmaku = m_danmakuEnabled;
    preferences.preload = true;
    if (m_enhancement)
        preferences.enhancement = m_enhancement->preferences();
    return preferences;
}

QCoro::Task<> PlayerScreen::setPreferences(PlaybackPreferences preferences)
{
    const Running running(this);
    if (m_disposed || !m_started || !m_user.holds())
        throw StateError(QStringLiteral("当前用户已变更"));
    LocalStore *const store = m_parameters.store;
    m_interactions->cancel();
    preferences.autoAdvance = true;
    preferences.preload = true;
    co_await store->setPlaybackPreferences(preferences);
    if (m_disposed || !m_user.holds())
        co_return;
    const bool qualityChanged = preferences.quality != m_quality;
    m_enhancement->setPreferences(preferences.enhancement);
    m_speed = preferences.speed;
    m_quality = preferences.quality;
    m_danmakuEnabled = preferences.danmaku;
    m_danmaku->setEnabled(m_danmakuEnabled);
    syncDanmaku();
    if (qualityChanged)
        m_preloader->clear();
    syncPreload();
    ++m_revision;
    Q_EMIT changed();
    co_await m_interactions->applySpeed();
    if (qualityChanged && (!m_plan || !m_plan->local))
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
    const Running running(this);
    LocalStore *const store = m_parameters.store;
    if (m_disposed || !store)
        co_return;
    try {
        co_await store->toggleFavorite(drama());
    } catch (...) {
        notice(QStringLiteral("追剧记录未能保存，请检查存储空间后重试"));
        co_return;
    }
    Q_EMIT changed();
}

QCoro::Task<> PlayerScreen::toggleDanmaku()
{
    const Running running(this);
    if (m_disposed || !danmakuAvailable())
        co_return;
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
    fireAndForget(seekTo(target / 1000));
}

void PlayerScreen::toggleDanmakuFromControls()
{
    fireAndForget(toggleDanmaku());
}

void PlayerScreen::retryDanmakuFromControls()
{
    if (m_disposed)
        return;
    try {
        m_danmaku->retry();
    } catch (...) {
        notice(QStringLiteral("弹幕重试失败，请稍后再试"));
        return;
    }
    ++m_revision;
    Q_EMIT changed();
}

QCoro::Task<> PlayerScreen::applyTelevisionSetting(TelevisionPlaybackSetting setting)
{
    const Running running(this);
    if (m_disposed)
        co_return;
    try {
        co_await setPreferences(setting.appliedTo(preferences()));
    } catch (...) {
        notice(QStringLiteral("播放偏好未能保存，请重试"));
    }
}

QCoro::Task<> PlayerScreen::saveProgress(bool flush)
{
    const Running running(this);
    if (m_loadedIndex < 0 || !m_user.holds() || !m_parameters.repository)
        co_return;
    const qint64 position = m_player->position();
    const qint64 duration = m_player->duration();
    if (position < kMinimumSavedMs)
        co_return;
    const QString &mediaItemId = m_parameters.mediaItemId;
    const QString key = (mediaItemId.isEmpty() ? drama().id : mediaItemId) + u':' + QString::number(m_loadedIndex)
                        + u':' + QString::number(position) + u':' + QString::number(duration);
    if (key == m_savedKey && m_saveFailure.isEmpty()) {
        if (flush && mediaItemId.isEmpty())
            flushLan();
        co_return;
    }

    WatchEntry entry;
    entry.drama = m_parameters.repository->updates()->current(drama());
    entry.episode = m_parameters.detail.episodes.at(m_loadedIndex).number;
    entry.position = double(position) / 1000;
    entry.duration = double(duration) / 1000;
    entry.updatedAt = DateTime::fromQDateTime(Clock::instance().now());

    co_await nextTurn();
    if (!m_user.holds())
        co_return;
    bool saved = true;
    try {
        if (mediaItemId.isEmpty()) {
            co_await m_parameters.store->saveWatch(entry);
            if (flush)
                flushLan();
        } else {
            co_await m_parameters.store->saveMediaWatch(mediaItemId, entry);
        }
    } catch (...) {
        saved = false;
    }
    if (saved) {
        m_savedKey = key;
        if (!m_disposed && !m_saveFailure.isEmpty()) {
            m_saveFailure.clear();
            Q_EMIT changed();
        }
    } else if (!m_disposed && m_saveFailure.isEmpty()) {
        m_saveFailure = kSaveFailed;
        Q_EMIT changed();
    }
}

double PlayerScreen::currentPosition() const
{
    const qint64 position = m_player->position();
    if (m_loadedIndex != m_index || position <= 0)
        return m_fallbackPosition;
    return double(position) / 1000;
}

QCoro::Task<> PlayerScreen::seekTo(double target)
{
    const Running running(this);
    if (m_disposed || m_loading || !m_failure.isEmpty())
        co_return;
    m_handoffAttached = false;
    failHandoff(QStringLiteral("接收端已调整播放位置"));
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
    if (step.holds())
        m_danmaku->endSeek(failed ? m_player->position() : qint64(target * 1000));
}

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
    if (m_disposed || !m_started || m_loading || !m_failure.isEmpty())
        return;
    m_handoffAttached = false;
    failHandoff(QStringLiteral("接收端已操作播放"));
    m_interactions->cancel();
    m_playWhenReady = !m_player->playing();
    if (m_playWhenReady)
        m_enhancement->mediaReady();
    m_health.reset();
    if (m_playWhenReady && m_player->completed()) {
        fireAndForget(play(m_index));
        return;
    }
    if (m_playWhenReady) {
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
    if (m_started && !m_disposed)
        applyLifecycleVisibility();
    else
        m_visible = lifecycle == PlayerLifecycle::Resumed;
}

void PlayerScreen::applyLifecycleVisibility(bool pauseWhenHidden)
{
    m_visible = m_lifecycle == PlayerLifecycle::Resumed;
    m_enhancement->setForeground(m_visible);
    syncDanmaku();
    syncPreload();
    m_health.reset();
    if (!m_visible)
        m_interactions->cancel();
    const bool stopped = m_lifecycle == PlayerLifecycle::Paused || m_lifecycle == PlayerLifecycle::Inactive
                         || m_lifecycle == PlayerLifecycle::Hidden;
    if (!m_visible && pauseWhenHidden && stopped) {
        m_playWhenReady = false;
        m_player->pause();
        fireAndForget(saveProgress(true));
    }
    if (m_visible && m_recoveryPending)
        queueRecoveryFor(false, false);
    Q_EMIT changed();
}

void PlayerScreen::setPanelOpen(bool open)
{
    if (m_panelOpen == open)
        return;
    m_panelOpen = open;
    Q_EMIT changed();
}

void PlayerScreen::accessChanged()
{
    LocalStore *const store = m_parameters.store;
    if (m_disposed || !store)
        return;
    const bool away = !m_user.holds() || store->locked() || store->blocked();
    if (away) {
        m_preloader->clear();
        m_enhancement->suspend();
        m_handoffAttached = false;
        m_playWhenReady = false;
        failHandoff(QStringLiteral("接收端用户已变更"));
        m_player->pause();
    }
    if (away || !store->allowsSource(QStringLiteral("hongguo")))
        m_danmaku->setPlan(std::nullopt);
}

void PlayerScreen::notice(const QString &text)
{
    if (!m_disposed)
        Toaster::instance().show(text);
}

void PlayerScreen::handlePosition(qint64 position)
{
    if (!m_disposed && m_loadedIndex == m_index && position > 0)
        m_fallbackPosition = double(position) / 1000;
    refresh();
}

void PlayerScreen::handleCompleted(bool completed)
{
    if (!completed || m_loading || m_disposed || !m_opened || !m_failure.isEmpty())
        return;
    const qint64 duration = m_player->duration();
    if (duration > 0 && m_player->position() >= duration - kEndToleranceMs) {
        if (m_visible && !m_panelOpen && m_index + 1 < m_parameters.detail.episodes.size()) {
            PlayOptions options;
            options.showControlsOnReady = false;
            fireAndForget(play(m_index + 1, std::move(options)));
        } else {
            m_playWhenReady = false;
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
    if (m_enhancement->handlePlaybackError(text))
        return;
    if (!m_disposed && m_opened && !text.trimmed().isEmpty())
        queueRecovery();
}

void PlayerScreen::handleVideoParams(const QVariantMap &params)
{
    const double width = params.value(QStringLiteral("dw"), params.value(QStringLiteral("w"))).toDouble();
    const double height = params.value(QStringLiteral("dh"), params.value(QStringLiteral("h"))).toDouble();
    if (m_disposed || width <= 0 || height <= 0)
        return;
    m_aspectRatio = width / height;
    Q_EMIT changed();
    // The first picture may be what the hand-off waited for.
    acknowledgeHandoff();
}

void PlayerScreen::refresh()
{
    syncDanmaku();
    syncPreload();
    acknowledgeHandoff();
}

void PlayerScreen::syncDanmaku()
{
    LocalStore *const store = m_parameters.store;
    if (m_disposed || !store)
        return;
    DanmakuController::Feed feed;
    feed.allowed = !m_loading && m_failure.isEmpty() && m_loadedIndex == m_index && m_user.holds() && !store->locked()
                   && !store->blocked() && store->allowsSource(QStringLiteral("hongguo"));
    feed.buffering = m_player->buffering();
    feed.durationMs = m_player->duration();
    feed.foreground = m_visible;
    feed.playing = m_player->playing() && m_playWhenReady && !m_player->completed();
    feed.rate = m_player->rate();
    feed.positionMs = m_player->position();
    m_danmaku->update(feed);
}

void PlayerScreen::syncPreload()
{
    LocalStore *const store = m_parameters.store;
    if (m_disposed || !m_preloader)
        return;
    const QList<Episode> &episodes = m_parameters.detail.episodes;
    const bool eligible = m_visible && !m_parameters.local && !(m_plan && m_plan->local) && !m_loading
                          && m_failure.isEmpty() && m_loadedIndex == m_index && m_user.holds() && !store->locked()
                          && !store->blocked() && m_index + 1 < episodes.size();
    if (!eligible) {
        m_preloader->clear();
        return;
    }
    if (!m_player->playing() || m_player->buffering() || !m_playWhenReady) {
        m_preloader->pause();
        return;
    }
    const qint64 duration = m_player->duration();
    const qint64 position = m_player->position();
    if (duration <= 0 || position < kPreloadFromMs)
        return;
    if (position * 2 < duration && duration - position > kPreloadTailMs)
        return;
    if (m_player->bufferedPosition() - position < kPreloadBufferMs)
        return;
    m_preloader->prepare(drama(), episodes.at(m_index + 1), m_quality);
}

void PlayerScreen::queueRecoveryFor(bool failure, bool dataShort)
{
    if (m_disposed || !m_opened || !m_failure.isEmpty())
        return;
    m_recoveryForFailure = m_recoveryForFailure || failure;
    m_recoveryForDataShort = m_recoveryForDataShort || dataShort;
    m_recoveryPending = true;
    Q_EMIT recoveryRequested();
    if (!m_visible || m_recoveryTimer.active())
        return;
    m_recoveryStep = StaleStepGuard::join(this, m_opens);
    m_recoveryFrom = m_player->position();
    m_recoveryTimer = ScheduledCall(kRecoveryDelayMs, this, [this] { recoveryDue(); });
}

void PlayerScreen::recoveryDue()
{
    // Hidden meanwhile: the request stays pending until the window is shown again.
    if (!m_recoveryStep.holds() || !m_visible || !m_opened)
        return;
    m_recoveryPending = false;
    const bool failure = std::exchange(m_recoveryForFailure, false);
    const bool dataShort = std::exchange(m_recoveryForDataShort, false);
    // Playing out the held data looks like playback that came back; what decides is whether it still ends short.
    if (dataShort && StreamShortfall::endsShort(m_player->bufferedPosition(), m_player->duration())) {
        fireAndForget(recover());
        return;
    }
    if (!failure)
        return;
    if (m_player->playing() && !m_player->buffering() && m_player->pictureWidth() > 0
        && m_player->position() - m_recoveryFrom > kRecoveredMs)
        return;
    fireAndForget(recover());
}

void PlayerScreen::handleLog(const QString &prefix, const QString &text)
{
    if (!m_disposed && m_shortfall.note(prefix, text))
        checkShortfall();
}

void PlayerScreen::checkShortfall()
{
    if (!m_disposed && m_opened && m_shortfall.due(m_player->bufferedPosition(), m_player->duration()))
        queueRecoveryFor(false, true);
}

QCoro::Task<> PlayerScreen::recover()
{
    const Running running(this);
    if (m_disposed || !m_opened || !m_visible || !m_plan || !m_failure.isEmpty())
        co_return;
    m_opened = false;
    m_danmaku->setPlan(std::nullopt);
    m_recoveryTimer.cancel();
    m_recoveryPending = false;
    m_recoveryForFailure = false;
    m_recoveryForDataShort = false;
    const double position = currentPosition();
    const PlaybackPlan plan = *m_plan;
    const PlaybackRecoveryAction action = plan.local ? PlaybackRecoveryAction::Stop : m_recovery.next(plan);
    if (action != PlaybackRecoveryAction::Stop) {
        PlayOptions options;
        options.position = position;
        options.recoveryAction = action;
        co_await play(m_index, std::move(options));
        co_return;
    }

    m_fallbackPosition = position;
    const StaleStepGuard step = StaleStepGuard::join(this, m_opens);
    try {
        const auto stop = [this, step, plan] { return recoveryStopStep(step, plan); };
        co_await serialize(stop);
    } catch (...) {
    }
    if (!step.holds())
        co_return;
    m_loading = false;
    m_localFailure = plan.local;
    m_failure = !plan.local                  ? kRecoveryFailed
                : m_parameters.allowOnline ? kLocalRecoveryFailed
                                           : kLocalFileRecoveryFailed;
    Q_EMIT changed();
}

QCoro::Task<> PlayerScreen::recoveryStopStep(StaleStepGuard step, PlaybackPlan plan)
{
    const Running running(this);
    std::exception_ptr failure;
    if (step.holds()) {
        try {
            co_await saveProgress();
        } catch (...) {
            failure = std::current_exception();
        }
        if (step.holds()) {
            m_loadedIndex = -1;
            m_player->stop();
        }
    }
    // Whoever comes first lets go of the failed plan: this step, or the close step of an open made meanwhile.
    if (m_plan.plan() == plan)
        m_plan.reset();
    if (failure)
        std::rethrow_exception(failure);
}

void PlayerScreen::checkHealth()
{
    if (m_disposed || !m_opened || m_loading || !m_failure.isEmpty())
        return;
    const bool playing = m_player->playing() && m_playWhenReady;
    if (m_health.stalled(m_visible, Clock::instance().elapsedMs(), playing, m_player->position()))
        fireAndForget(recover());
}

void PlayerScreen::attachLanPlayback()
{
    LanPlaybackLink *const link = LanPlaybackLink::instance();
    if (!link || m_disposed)
        return;
    LanPlaybackHost host;
    host.token = m_hostToken;
    host.playing = title();
    host.stop = [self = QPointer<PlayerScreen>(this)] { return stopForLanIfAlive(self, false); };
    link->setPlaybackHost(std::move(host));
}

QCoro::Task<> PlayerScreen::stopForLanIfAlive(QPointer<PlayerScreen> screen, bool whileAttached)
{
    if (screen && !screen->m_disposed && (!whileAttached || screen->m_handoffAttached))
        co_await screen->stopForLan();
}

QCoro::Task<> PlayerScreen::stopForLan()
{
    const Running running(this);
    const StaleStepGuard step = StaleStepGuard::join(this, m_opens);
    const auto stop = [this, step] { return stopStep(step); };
    co_await serialize(stop);
}

QCoro::Task<> PlayerScreen::stopStep(StaleStepGuard step)
{
    const Running running(this);
    if (!step.holds() || !m_user.holds())
        co_return;
    m_playWhenReady = false;
    m_interactions->cancel();
    m_enhancement->suspend();
    m_health.reset();
    m_player->pause();
    co_await saveProgress(true);
}

void PlayerScreen::acknowledgeHandoff()
{
    LanIncomingPlayback *const incoming = m_parameters.incoming;
    if (!m_handoffAttached || !incoming || incoming->cancelled() || incoming->hasResult() || m_disposed || m_loading
        || !m_failure.isEmpty())
        return;
    if (m_loadedIndex != m_index || m_index != m_parameters.index || !m_user.holds())
        return;
    const double start = incoming->startPosition();
    const double duration = double(m_player->duration()) / 1000;
    if (duration > 0 && start > duration + 2) {
        incoming->fail(QStringLiteral("续播位置超过接收端分集时长"));
        return;
    }
    if (!m_player->playing() || m_player->buffering() || m_player->pictureWidth() <= 0)
        return;
    const double position = double(m_player->position()) / 1000;
    if (position < start - 0.5 || position > start + 20)
        return;
    if (!m_acknowledgeFrom)
        m_acknowledgeFrom = position;
    if (position >= *m_acknowledgeFrom + 0.15)
        incoming->acknowledge(position);
}

void PlayerScreen::failHandoff(const QString &message)
{
    if (m_parameters.incoming)
        m_parameters.incoming->fail(message);
}

void PlayerScreen::flushLan()
{
    if (LanPlaybackLink *link = LanPlaybackLink::instance())
        link->flush();
}

void PlayerScreen::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    if (!m_started) {
        m_drained = true;
        settle();
        return;
    }
    QCoro::Task<> enhancementClosed = m_enhancement->close();
    if (LanPlaybackLink *link = LanPlaybackLink::instance())
        link->detachPlayback(m_hostToken);
    failHandoff(QStringLiteral("接收端已退出播放"));
    if (m_parameters.store)
        disconnect(m_parameters.store, nullptr, this, nullptr);
    m_danmaku->dispose();
    m_preloader->dispose();
    m_opens.supersede();
    m_seeks.supersede();
    m_progressTimer.stop();
    m_healthTimer.stop();
    m_recoveryTimer.cancel();
    m_interactions->dispose();
    fireAndForget(saveProgress(true));
    disconnect(m_player.get(), nullptr, this, nullptr);
    m_plan.reset();
    fireAndForget(m_loader->close(), [](const std::exception_ptr &) {});
    fireAndForget(finishDisposal(std::move(enhancementClosed)));
    // Leaving full screen comes with the page's layout.
}

QCoro::Task<> PlayerScreen::finishDisposal(QCoro::Task<> enhancementClosed)
{
    const Running running(this);
    const auto drained = []() -> QCoro::Task<> { co_return; };
    try {
        co_await serialize(drained);
    } catch (...) {
    }
    try {
        co_await m_interactions->pendingSpeedChange();
        co_await std::move(enhancementClosed);
    } catch (...) {
    }
    m_player->dispose();
    m_drained = true;
}

void PlayerScreen::settle()
{
    if (m_disposed && m_drained && m_running == 0)
        deleteLater();
}

// The push of the shown episode to another device.

bool PlayerScreen::pushAvailable() const
{
    return LanPlaybackLink::instance() && m_parameters.mediaItemId.isEmpty();
}

bool PlayerScreen::pushing() const
{
    const LanPlaybackLink *link = LanPlaybackLink::instance();
    return link && link->pushing();
}

QString PlayerScreen::pushDeviceName() const
{
    const LanPlaybackLink *link = LanPlaybackLink::instance();
    return link ? link->connectedDeviceName() : QString();
}

void PlayerScreen::pushToDevice()
{
    fireAndForget(pushEpisode());
}

bool PlayerScreen::pushCurrent(const StaleStepGuard &step, int index) const
{
    return step.holds() && m_index == index && m_user.holds();
}

QCoro::Task<> PlayerScreen::pushEpisode()
{
    const Running running(this);
    LanPlaybackLink *const link = LanPlaybackLink::instance();
    if (!link || m_panelOpen || m_disposed || !m_started || m_loading || !m_failure.isEmpty()
        || !m_parameters.mediaItemId.isEmpty())
        co_return;
    const StaleStepGuard step = StaleStepGuard::join(this, m_opens);
    const int index = m_index;
    const QPointer<PlayerScreen> self(this);
    m_interactions->cancel();
    setPanelOpen(true);

    LanPushRequest request;
    request.intent = [self, index] {
        LanPlaybackIntent intent;
        if (!self)
            return intent;
        const Episode &episode = self->m_parameters.detail.episodes.at(index);
        intent.drama = self->drama();
        intent.episodeId = episode.id;
        intent.episode = episode.number;
        intent.position = self->currentPosition();
        intent.playing = true;
        return intent;
    };
    request.isCurrent = [self, step, index] { return self && self->pushCurrent(step, index); };
    request.onStarted = [self, step, index] { return pushStarted(self, step, index); };
    QString failure;
    try {
        co_await showLanPush(link, std::move(request));
    } catch (const Failure &fault) {
        failure = fault.message().isEmpty() ? kPushFailed : fault.message();
    } catch (...) {
        failure = kPushFailed;
    }
    if (m_disposed)
        co_return;
    if (!failure.isEmpty())
        notice(failure);
    setPanelOpen(false);
}

QCoro::Task<> PlayerScreen::pushStarted(QPointer<PlayerScreen> screen, StaleStepGuard step, int index)
{
    if (!screen || !screen->pushCurrent(step, index))
        throw StateError(kPlaybackMoved);
    co_await screen->stopForLan();
    if (!screen || !screen->pushCurrent(step, index))
        throw StateError(kPlaybackMoved);
}
