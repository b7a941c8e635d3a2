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
#include "playback/danmaku/danmaku_controller.h"
#include "playback/playback_lan_bridge.h"
#include "playback/playback_preloader.h"
#include "playback/playback_recovery.h"
#include "playback/playback_recovery_driver.h"
#include "playback/playback_session.h"
#include "playback/player_interactions.h"
#include "playback/engine/player.h"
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

class VideoEnhancementController;
class VideoOutputSurface;

// The application's lifecycle as the player sees it.
enum class PlayerLifecycle { Resumed, Inactive, Hidden, Paused, Detached };

// Where the window is: shown and not minimised is resumed, focused or not (losing the focus keeps playing);
// minimised or hidden is hidden; the platform's suspended state is paused; closing is detached.
[[nodiscard]] PlayerLifecycle playerLifecycle(QWindow::Visibility visibility, Qt::ApplicationState state,
                                              bool closing);

// The player of one drama, as the page sees it: plays each episode through its session (the serial chain of opens
// and closes, the plan's lease, the saved progress), recovers through its recovery driver, meets the LAN link
// through its bridge, and follows with the next episode at the end. Its properties notify by group; `changed`
// follows every group. dispose() ends it: the screen then lives on until the chain has drained, disposes of the
// player and deletes itself.
class PlayerScreen : public QObject
{
    Q_OBJECT
    // The page file holds the QML name of the screen.
    QML_NAMED_ELEMENT(PlayerController)
    QML_UNCREATABLE("The player page builds its screen")
    Q_MOC_INCLUDE("playback/enhancement/video_enhancement.h")

    Q_PROPERTY(Player *player READ player CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    // From the start of an open until its first picture: the loading mark shows all that while, also after the
    // player took the file and before anything plays.
    Q_PROPERTY(bool waiting READ waiting NOTIFY stateChanged)
    Q_PROPERTY(QString failure READ failure NOTIFY stateChanged)
    Q_PROPERTY(QString status READ status NOTIFY stateChanged)
    Q_PROPERTY(bool localFailure READ localFailure NOTIFY stateChanged)
    Q_PROPERTY(bool allowOnline READ allowOnline CONSTANT)
    Q_PROPERTY(int index READ index NOTIFY episodeChanged)
    Q_PROPERTY(QString title READ title NOTIFY episodeChanged)
    Q_PROPERTY(double aspectRatio READ aspectRatio NOTIFY stateChanged)
    Q_PROPERTY(QString saveFailure READ saveFailure NOTIFY progressChanged)
    Q_PROPERTY(int revision READ revision NOTIFY stateChanged)
    // Made at start, kept until the screen goes.
    Q_PROPERTY(DanmakuController *danmaku READ danmaku NOTIFY partsChanged)
    // The open plan's route counted from 1, for the title line's " · 线路 N"; 0 on the first route or none.
    Q_PROPERTY(int routeNumber READ routeNumber NOTIFY episodeChanged)
    // The controls' title line: the title, then " · 本地", " · VIP 试看" and " · 线路 N" as they apply.
    Q_PROPERTY(QString titleLine READ titleLine NOTIFY episodeChanged)
    // Made at start, kept until the screen goes; its status is the next episode's.
    Q_PROPERTY(PlaybackPreloader *preloader READ preloader NOTIFY partsChanged)
    Q_PROPERTY(bool favorite READ favorite NOTIFY favoriteChanged)
    // Episode values, in list order.
    Q_PROPERTY(QVariantList episodes READ episodes CONSTANT)
    // The drama's source carries danmaku.
    Q_PROPERTY(bool danmakuAvailable READ danmakuAvailable CONSTANT)
    Q_PROPERTY(bool danmakuEnabled READ danmakuEnabled NOTIFY preferencesChanged)
    Q_PROPERTY(bool panelOpen READ panelOpen NOTIFY panelOpenChanged)
    // The keys and gestures of the player surface; made at start.
    Q_PROPERTY(PlayerInteractions *interactions READ interactions NOTIFY partsChanged)
    // The preferred speed.
    Q_PROPERTY(double speed READ speed NOTIFY preferencesChanged)
    // The next start shows the controls even though it plays.
    Q_PROPERTY(bool showControlsOnReady READ showControlsOnReady NOTIFY stateChanged)
    // The picture enhancement, for the comparison tool and the menu's block; null where it is not offered.
    Q_PROPERTY(VideoEnhancementController *enhancement READ enhancementForUi NOTIFY partsChanged)
    // The push to another device: offered while a LAN link runs, never for a media library file.
    Q_PROPERTY(bool pushAvailable READ pushAvailable NOTIFY lanChanged)
    Q_PROPERTY(bool pushing READ pushing NOTIFY lanChanged)
    // Empty while no device is connected.
    Q_PROPERTY(QString pushDeviceName READ pushDeviceName NOTIFY lanChanged)

public:
    // Fixed for the screen's life.
    using Parameters = PlaybackParameters;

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
    // Shut-down: disposes of every screen still alive and runs the event loop until each has drained and gone
    // (its last save handed to the store, its player disposed), at most `timeoutMs`. True when none is left.
    static bool closeAll(int timeoutMs);

    [[nodiscard]] Player *player() const { return m_player.get(); }
    [[nodiscard]] bool loading() const { return m_state.loading; }
    [[nodiscard]] bool waiting() const
    {
        return !m_state.disposed && m_state.failure.isEmpty() && (m_state.loading || (m_state.opened && !m_pictureShown));
    }
    [[nodiscard]] const QString &failure() const { return m_state.failure; }
    [[nodiscard]] const QString &status() const { return m_status; }
    [[nodiscard]] bool localFailure() const { return m_localFailure; }
    [[nodiscard]] bool allowOnline() const { return m_parameters.allowOnline; }
    [[nodiscard]] int index() const { return m_state.index; }
    [[nodiscard]] QString title() const;
    [[nodiscard]] double aspectRatio() const { return m_aspectRatio; }
    [[nodiscard]] const QString &saveFailure() const { return m_session->saveFailure(); }
    [[nodiscard]] int revision() const { return m_revision; }
    [[nodiscard]] bool disposed() const { return m_state.disposed; }
    [[nodiscard]] bool playWhenReady() const { return m_state.playWhenReady; }
    [[nodiscard]] bool recoveryPending() const { return m_recovery->pending(); }
    [[nodiscard]] int loadedIndex() const { return m_session->loadedIndex(); }
    [[nodiscard]] const std::optional<PlaybackPlan> &plan() const { return m_session->plan(); }
    [[nodiscard]] bool panelOpen() const { return m_state.panelOpen; }
    [[nodiscard]] DanmakuController *danmaku() const { return m_danmaku.get(); }
    [[nodiscard]] PlaybackPreloader *preloader() const { return m_preloader.get(); }
    [[nodiscard]] int routeNumber() const;
    [[nodiscard]] QString titleLine() const;
    [[nodiscard]] const PlaybackRecovery &recovery() const { return m_recovery->recovery(); }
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
    // The last of them; an empty size before the first.
    [[nodiscard]] QSize viewport() const { return m_viewport; }
    [[nodiscard]] bool viewportTelevision() const { return m_viewportTelevision; }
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
    QCoro::Task<> saveProgress(bool flush = false) { return m_session->saveProgress(flush); }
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
    void queueRecovery() { m_recovery->queue(); }
    // Carries out the next recovery step now: another route, a fresh resolve, or the final failure.
    QCoro::Task<> recover() { return m_recovery->recover(); }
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

    [[nodiscard]] bool pushAvailable() const { return m_lan->pushAvailable(); }
    [[nodiscard]] bool pushing() const { return m_lan->pushing(); }
    [[nodiscard]] QString pushDeviceName() const { return m_lan->pushDeviceName(); }
    // Pushes the shown episode to another device; the player pauses itself once the receiver plays. A failed
    // push shows its message as a notice.
    QCoro::Task<> pushEpisode() { return m_lan->pushEpisode(); }
    Q_INVOKABLE void pushToDevice();

Q_SIGNALS:
    // Any of the groups below; the host and the menu follow the whole screen.
    void changed();
    // loading, failure, status, localFailure, aspectRatio, showControlsOnReady and revision.
    void stateChanged();
    // index, title, routeNumber and titleLine.
    void episodeChanged();
    // saveFailure.
    void progressChanged();
    // speed and danmakuEnabled.
    void preferencesChanged();
    void panelOpenChanged();
    void favoriteChanged();
    // pushAvailable, pushing and pushDeviceName.
    void lanChanged();
    // The parts made at start: danmaku, preloader, interactions and enhancement.
    void partsChanged();
    // An automatic recovery was asked for.
    void recoveryRequested();
    // The keys asked for the full-screen toggle, which the page carries out.
    void rotateRequested();

private:
    // The property groups that changed at once.
    enum Group {
        StateGroup = 1,
        EpisodeGroup = 2,
        ProgressGroup = 4,
        PreferencesGroup = 8,
        PanelGroup = 16,
        FavoriteGroup = 32,
        LanGroup = 64,
        PartsGroup = 128,
    };
    // Notifies each group of `groups`, then `changed` once.
    void notify(int groups);

    [[nodiscard]] const Drama &drama() const { return m_parameters.detail.drama; }
    // The open step's end once the player opened the plan.
    QCoro::Task<> mediaOpened(StaleStepGuard step, PlaybackPlan plan);
    void openFailed(const std::exception_ptr &failure, bool inPlayer);
    // The recovery's final stop: saves, releases the plan and shows the final text.
    QCoro::Task<> stopRecovery(PlaybackPlan plan, double position);
    // Pauses for the LAN link and saves, through the chain, unless a newer open started meanwhile.
    QCoro::Task<> stopForLan();
    QCoro::Task<> stopStep(StaleStepGuard step);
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

    Parameters m_parameters;
    std::unique_ptr<Player> m_player;
    PlayerScreenState m_state;
    ScreenActivity m_activity;
    // The user the screen plays for, from start: the store's then, or the hand-off's. Once it is no longer the
    // store's, the screen pauses and refuses saves, opens and preference writes.
    StaleStepGuard m_user;
    std::unique_ptr<PlaybackSession> m_session;
    std::unique_ptr<PlaybackRecoveryDriver> m_recovery;
    std::unique_ptr<PlaybackLanBridge> m_lan;
    std::unique_ptr<PlaybackPreloader> m_preloader;
    std::unique_ptr<DanmakuController> m_danmaku;
    std::unique_ptr<VideoEnhancementController> m_enhancement;
    // Given by the page before or after start; the enhancement holds it by its object.
    VideoOutputSurface *m_videoOutput = nullptr;
    std::unique_ptr<PlayerInteractions> m_interactions;

    // Each seek supersedes the earlier ones; an open or a disposal supersedes them all.
    StepCounter m_seeks;
    QString m_status = QStringLiteral("正在准备播放");
    bool m_showControlsOnReady = true;
    // The open file has shown its first picture.
    bool m_pictureShown = false;
    double m_fallbackPosition = 0;
    bool m_onlineOverride = false;
    bool m_localFailure = false;
    double m_speed = 1.0;
    int m_quality = 0;
    bool m_danmakuEnabled = true;
    PlayerLifecycle m_lifecycle = PlayerLifecycle::Resumed;
    double m_aspectRatio = 0.5625;
    QSize m_viewport;
    bool m_viewportTelevision = false;
    int m_revision = 0;
    bool m_drained = false;
};
