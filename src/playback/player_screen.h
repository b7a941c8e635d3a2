#pragma once

#include "core/app_repository.h"
#include "core/clock.h"
#include "core/drama.h"
#include "core/lan_incoming_playback.h"
#include "core/plan_lease.h"
#include "core/playback_launcher.h"
#include "core/playback_plan.h"
#include "core/serial_queue.h"
#include "core/stale_step.h"
#include "playback/danmaku_controller.h"
#include "playback/playback_preloader.h"
#include "playback/playback_recovery.h"
#include "playback/player_interactions.h"
#include "playback/player.h"
#include "playback/television_playback_setting.h"
#include "store/local_store.h"
#include "store/playback_preferences.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class PlaybackLoader;
class VideoEnhancementController;
class VideoOutputSurface;

// The application's lifecycle as the player sees it.
enum class PlayerLifecycle { Resumed, Inactive, Hidden, Paused, Detached };

// Where the window is: shown and not minimised is resumed, focused or not (losing the focus keeps playing);
// minimised or hidden is hidden; the platform's suspended state is paused; closing is detached.
[[nodiscard]] PlayerLifecycle playerLifecycle(QWindow::Visibility visibility, Qt::ApplicationState state,
                                              bool closing);

// The player of one drama: resolves each episode through the repository into a plan, opens it in the player
// from its start position, saves the progress into the store every 5 s and whenever playback stops, and follows
// with the next episode at the end. Opening and closing media are steps of one serial chain, each held to its open
// and to the user the screen plays for. dispose() ends it: the screen then lives on until the chain has drained,
// disposes of the player and deletes itself.
class PlayerScreen : public QObject
{
    Q_OBJECT
    // The page file holds the QML name of the screen.
    QML_NAMED_ELEMENT(PlayerController)
    QML_UNCREATABLE("The player page builds its screen")
    Q_MOC_INCLUDE("playback/video_enhancement.h")

    Q_PROPERTY(Player *player READ player CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString failure READ failure NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool localFailure READ localFailure NOTIFY changed)
    Q_PROPERTY(bool allowOnline READ allowOnline CONSTANT)
    Q_PROPERTY(int index READ index NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(double aspectRatio READ aspectRatio NOTIFY changed)
    Q_PROPERTY(QString saveFailure READ saveFailure NOTIFY changed)
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    // Made at start, kept until the screen goes.
    Q_PROPERTY(DanmakuController *danmaku READ danmaku NOTIFY changed)
    // The open plan's route counted from 1, for the title line's " · 线路 N"; 0 on the first route or none.
    Q_PROPERTY(int routeNumber READ routeNumber NOTIFY changed)
    // The controls' title line: the title, then " · 本地", " · VIP 试看" and " · 线路 N" as they apply.
    Q_PROPERTY(QString titleLine READ titleLine NOTIFY changed)
    // Made at start, kept until the screen goes; its status is the next episode's.
    Q_PROPERTY(PlaybackPreloader *preloader READ preloader NOTIFY changed)
    Q_PROPERTY(bool favorite READ favorite NOTIFY changed)
    // Episode values, in list order.
    Q_PROPERTY(QVariantList episodes READ episodes CONSTANT)
    // The drama's source carries danmaku.
    Q_PROPERTY(bool danmakuAvailable READ danmakuAvailable CONSTANT)
    Q_PROPERTY(bool danmakuEnabled READ danmakuEnabled NOTIFY changed)
    Q_PROPERTY(bool panelOpen READ panelOpen NOTIFY changed)
    // The keys and gestures of the player surface; made at start.
    Q_PROPERTY(PlayerInteractions *interactions READ interactions NOTIFY changed)
    // The preferred speed.
    Q_PROPERTY(double speed READ speed NOTIFY changed)
    // The next start shows the controls even though it plays.
    Q_PROPERTY(bool showControlsOnReady READ showControlsOnReady NOTIFY changed)
    // The picture enhancement, for the comparison tool and the menu's block; null where it is not offered.
    Q_PROPERTY(VideoEnhancementController *enhancement READ enhancementForUi NOTIFY changed)
    // The push to another device: offered while a LAN link runs, never for a media library file.
    Q_PROPERTY(bool pushAvailable READ pushAvailable NOTIFY changed)
    Q_PROPERTY(bool pushing READ pushing NOTIFY changed)
    // Empty while no device is connected.
    Q_PROPERTY(QString pushDeviceName READ pushDeviceName NOTIFY changed)

public:
    // Fixed for the screen's life.
    // The launch the page opened with, and the services it plays through.
    struct Parameters : PlayerLaunch {
        // Neither is owned; the screen may outlive both at shut-down and then leaves them alone.
        QPointer<AppRepository> repository;
        QPointer<LocalStore> store;
    };

    struct PlayOptions {
        // The hand-off's plan, which the screen owns once adopted.
        PlanLease handoff;
        bool playWhenReady = true;
        // Seconds.
        double position = 0;
        std::optional<PlaybackRecoveryAction> recoveryAction;
        bool showControlsOnReady = true;
    };

    // Takes the player; `lifecycle` is the application's state at start.
    PlayerScreen(Parameters parameters, std::unique_ptr<Player> player,
                 PlayerLifecycle lifecycle = PlayerLifecycle::Resumed, QObject *parent = nullptr);
    ~PlayerScreen() override;

    // Start-up: reads the preferences, subscribes to the player and opens the first episode.
    void start();
    // The page is gone. Idempotent.
    void dispose();

    [[nodiscard]] Player *player() const { return m_player.get(); }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] const QString &failure() const { return m_failure; }
    [[nodiscard]] const QString &status() const { return m_status; }
    [[nodiscard]] bool localFailure() const { return m_localFailure; }
    [[nodiscard]] bool allowOnline() const { return m_parameters.allowOnline; }
    [[nodiscard]] int index() const { return m_index; }
    [[nodiscard]] QString title() const;
    [[nodiscard]] double aspectRatio() const { return m_aspectRatio; }
    [[nodiscard]] const QString &saveFailure() const { return m_saveFailure; }
    [[nodiscard]] int revision() const { return m_revision; }
    [[nodiscard]] bool disposed() const { return m_disposed; }
    [[nodiscard]] bool playWhenReady() const { return m_playWhenReady; }
    [[nodiscard]] bool recoveryPending() const { return m_recoveryPending; }
    [[nodiscard]] int loadedIndex() const { return m_loadedIndex; }
    [[nodiscard]] const std::optional<PlaybackPlan> &plan() const { return m_plan.plan(); }
    [[nodiscard]] bool panelOpen() const { return m_panelOpen; }
    [[nodiscard]] DanmakuController *danmaku() const { return m_danmaku.get(); }
    [[nodiscard]] PlaybackPreloader *preloader() const { return m_preloader.get(); }
    [[nodiscard]] int routeNumber() const;
    [[nodiscard]] QString titleLine() const;
    [[nodiscard]] const PlaybackRecovery &recovery() const { return m_recovery; }
    [[nodiscard]] const Parameters &parameters() const { return m_parameters; }
    [[nodiscard]] PlayerInteractions *interactions() const { return m_interactions.get(); }
    [[nodiscard]] bool favorite() const;
    [[nodiscard]] QVariantList episodes() const { return m_parameters.detail.episodeList(); }
    [[nodiscard]] bool danmakuAvailable() const;
    [[nodiscard]] bool danmakuEnabled() const { return m_danmakuEnabled; }
    [[nodiscard]] bool showControlsOnReady() const { return m_showControlsOnReady; }
    [[nodiscard]] double speed() const { return m_speed; }
    // The video pane's size in physical pixels, for the enhancement.
    void setViewport(QSize size, bool television);
    // The output the video is drawn through, for the enhancement's render size.
    void setVideoOutput(VideoOutputSurface *video);
    [[nodiscard]] VideoEnhancementController *enhancement() const { return m_enhancement.get(); }
    [[nodiscard]] VideoEnhancementController *enhancementForUi() const;

    QCoro::Task<> play(int index);
    QCoro::Task<> play(int index, PlayOptions options);
    // Reopens the shown episode where it is; with `quality`, first makes it the preferred one.
    QCoro::Task<> retry(std::optional<int> quality = std::nullopt);
    QCoro::Task<> switchOnline();
    // Fails with "当前用户已变更" once the screen no longer belongs to the active user.
    QCoro::Task<> setPreferences(PlaybackPreferences preferences);
    [[nodiscard]] PlaybackPreferences preferences() const;

    // Saves the opened episode's progress; `flush` also asks the LAN link to synchronise now.
    QCoro::Task<> saveProgress(bool flush = false);
    // Seconds.
    [[nodiscard]] double currentPosition() const;
    QCoro::Task<> seekTo(double target);
    // Relative, clamped to the episode.
    Q_INVOKABLE void seek(int seconds);
    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void retryPlayback();
    Q_INVOKABLE void playEpisode(int index);
    Q_INVOKABLE void switchToOnline();
    Q_INVOKABLE void retrySave();

    // Asks for a recovery 900 ms from now, unless playback has come back by itself by then.
    void queueRecovery() { queueRecoveryFor(true, false); }
    // Carries out the next recovery step now: another route, a fresh resolve, or the final failure.
    QCoro::Task<> recover();
    // The controls' and dialogs' actions; each shows its own notice when it fails.
    QCoro::Task<> toggleFavorite();
    QCoro::Task<> toggleDanmaku();
    Q_INVOKABLE void retryDanmakuFromControls();
    Q_INVOKABLE void toggleDanmakuFromControls();
    // An absolute seek in milliseconds.
    Q_INVOKABLE void seekFromControls(double target);
    QCoro::Task<> applyTelevisionSetting(TelevisionPlaybackSetting setting);

    void setLifecycle(PlayerLifecycle lifecycle);
    // A menu, dialog or push panel is open.
    void setPanelOpen(bool open);

    [[nodiscard]] bool pushAvailable() const;
    [[nodiscard]] bool pushing() const;
    [[nodiscard]] QString pushDeviceName() const;
    // Pushes the shown episode to another device; the player pauses itself once the receiver plays. A failed
    // push shows its message as a notice.
    QCoro::Task<> pushEpisode();
    Q_INVOKABLE void pushToDevice();

Q_SIGNALS:
    void changed();
    // An automatic recovery was asked for.
    void recoveryRequested();
    // The keys asked for the full-screen toggle, which the page carries out.
    void rotateRequested();

private:
    // Keeps the screen alive while one of its coroutines runs.
    class Running;

    [[nodiscard]] const Drama &drama() const { return m_parameters.detail.drama; }
    QCoro::Task<> serialize(std::function<QCoro::Task<>()> step);
    // The player stops before the open plan is dropped or, with `holdPrevious`, moved to `previous`.
    QCoro::Task<> closeMedia(StaleStepGuard step, bool holdPrevious, PlanLease *previous);
    // Takes `plan` when it opens it; a superseded step drops it.
    QCoro::Task<> openMedia(StaleStepGuard step, int index, PlanLease *plan, double position);
    // Pauses for the LAN link and saves, through the chain, unless a newer open started meanwhile.
    QCoro::Task<> stopForLan();
    QCoro::Task<> stopStep(StaleStepGuard step);
    static QCoro::Task<> stopForLanIfAlive(QPointer<PlayerScreen> screen, bool whileAttached);
    [[nodiscard]] bool pushCurrent(const StaleStepGuard &step, int index) const;
    static QCoro::Task<> pushStarted(QPointer<PlayerScreen> screen, StaleStepGuard step, int index);
    QCoro::Task<> finishDisposal(QCoro::Task<> enhancementClosed);
    void settle();

    void accessChanged();
    void applyLifecycleVisibility(bool pauseWhenHidden = true);
    void notice(const QString &text);
    void handlePosition(qint64 position);
    void handleCompleted(bool completed);
    void handleError(const QString &text);
    void handleVideoParams(const QVariantMap &params);
    void refresh();
    void syncDanmaku();
    void syncPreload();
    // Queues a recovery for the reasons given; with neither, re-arms a pending request with the reasons it has.
    void queueRecoveryFor(bool failure, bool dataShort);
    void recoveryDue();
    void handleLog(const QString &prefix, const QString &text);
    void checkShortfall();
    QCoro::Task<> recoveryStopStep(StaleStepGuard step, PlaybackPlan plan);
    void checkHealth();
    void attachLanPlayback();
    void acknowledgeHandoff();
    void failHandoff(const QString &message);
    void flushLan();

    Parameters m_parameters;
    std::unique_ptr<Player> m_player;
    std::unique_ptr<PlaybackLoader> m_loader;
    std::unique_ptr<PlaybackPreloader> m_preloader;
    std::unique_ptr<DanmakuController> m_danmaku;
    std::unique_ptr<VideoEnhancementController> m_enhancement;
    // Given by the page before or after start; the enhancement holds it by its object.
    VideoOutputSurface *m_videoOutput = nullptr;
    std::unique_ptr<PlayerInteractions> m_interactions;
    SerialQueue m_queue;
    Ticker m_progressTimer;
    Ticker m_healthTimer;
    ScheduledCall m_recoveryTimer;
    PlaybackRecovery m_recovery;
    PlaybackHealth m_health;
    StreamShortfall m_shortfall;
    // What the pending recovery was asked against: the open and the player's position.
    StaleStepGuard m_recoveryStep;
    qint64 m_recoveryFrom = 0;
    // The reasons of the pending request: a failure or early end, or the log's sign of data that ends short.
    bool m_recoveryForFailure = false;
    bool m_recoveryForDataShort = false;

    int m_index = 0;
    // The user the screen plays for, from start: the store's then, or the hand-off's. Once it is no longer the
    // store's, the screen pauses and refuses saves, opens and preference writes.
    StaleStepGuard m_user;
    // Each open supersedes the earlier ones and the seeks; a disposal supersedes both.
    StepCounter m_opens;
    StepCounter m_seeks;
    int m_loadedIndex = -1;
    // The plan the player has open. Dropped after the player stopped, except at disposal, where it goes at once.
    PlanLease m_plan;
    bool m_loading = true;
    QString m_failure;
    QString m_status = QStringLiteral("正在准备播放");
    bool m_opened = false;
    bool m_visible = true;
    bool m_playWhenReady = true;
    bool m_showControlsOnReady = true;
    double m_fallbackPosition = 0;
    bool m_onlineOverride = false;
    bool m_localFailure = false;
    bool m_recoveryPending = false;
    bool m_handoffAttached = true;
    QString m_hostToken;
    double m_speed = 1.0;
    int m_quality = 0;
    bool m_danmakuEnabled = true;
    bool m_panelOpen = false;
    PlayerLifecycle m_lifecycle = PlayerLifecycle::Resumed;
    double m_aspectRatio = 0.5625;
    QString m_savedKey;
    QString m_saveFailure;
    std::optional<double> m_acknowledgeFrom;
    int m_revision = 0;

    bool m_started = false;
    bool m_disposed = false;
    bool m_drained = false;
    int m_running = 0;
};
