#pragma once

#include "core/playback_launcher.h"
#include "playback/player_screen.h"
#include "playback/wake_lock.h"

#include <QCoroTask>
#include <QPointer>
#include <QQuickItem>
#include <QScreen>
#include <QSizeF>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class MpvPlayer;

// Builds the player page's screen from the page's launch and services once they are set, tells it where the window
// is, and hands it to its disposal when the page goes; the screen then outlives the page until its chain drained.
class PlayerScreenHost : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT

    // What the page opens, as PlaybackLauncher handed it over.
    Q_PROPERTY(PlayerLaunch launch MEMBER m_launch NOTIFY configured REQUIRED)
    Q_PROPERTY(QObject *repository MEMBER m_repository NOTIFY configured REQUIRED)
    Q_PROPERTY(QObject *store MEMBER m_store NOTIFY configured REQUIRED)
    Q_PROPERTY(PlayerScreen *screen READ screen NOTIFY screenChanged)
    // The screen's player when it draws through libmpv's renderer, for the video item.
    Q_PROPERTY(MpvPlayer *videoPlayer READ videoPlayer NOTIFY screenChanged)
    // The video item the page draws through, for the enhancement's render size.
    Q_PROPERTY(QQuickItem *videoOutput READ videoOutput WRITE setVideoOutput NOTIFY configured)
    // Television mode; a change leaves desktop full screen.
    Q_PROPERTY(bool television READ television WRITE setTelevision NOTIFY pageChanged)
    // Desktop full screen chosen.
    Q_PROPERTY(bool fullscreen READ fullscreen NOTIFY pageChanged)
    Q_PROPERTY(bool showFullscreen READ showFullscreen NOTIFY pageChanged)
    Q_PROPERTY(bool togglingFullscreen READ togglingFullscreen NOTIFY pageChanged)
    Q_PROPERTY(QString qualityLabel READ qualityLabel NOTIFY pageChanged)
    Q_PROPERTY(QString titleLine READ titleLine NOTIFY pageChanged)
    Q_PROPERTY(QString failureAction READ failureAction NOTIFY pageChanged)
    // "online", "diagnostics" or "".
    Q_PROPERTY(QString failureExtra READ failureExtra NOTIFY pageChanged)
    // Why no screen could be made (the player could not be created); empty otherwise.
    Q_PROPERTY(QString creationFailure READ creationFailure NOTIFY screenChanged)
    // The display is kept awake exactly while the player plays.
    Q_PROPERTY(bool keepsAwake READ keepsAwake NOTIFY pageChanged)

public:
    using PlayerFactory = std::function<std::unique_ptr<Player>()>;
    // Asks the window manager for full screen (or out of it); false when it did not follow.
    using FullscreenSwitch = std::function<QCoro::Task<bool>(QWindow *window, bool fullscreen)>;

    explicit PlayerScreenHost(QQuickItem *parent = nullptr);
    ~PlayerScreenHost() override;

    [[nodiscard]] const PlayerLaunch &launch() const { return m_launch; }
    [[nodiscard]] PlayerScreen *screen() const { return m_screen; }
    [[nodiscard]] MpvPlayer *videoPlayer() const;
    [[nodiscard]] QQuickItem *videoOutput() const { return m_videoOutput; }
    void setVideoOutput(QQuickItem *item);

    // How pages build their players; none restores libmpv with its renderer, hardware decoding and the log at
    // "v". Tests build theirs without hardware decoding.
    static void setPlayerFactory(PlayerFactory factory);
    // How pages switch full screen; none restores the window's visibility, given a short time to follow.
    static void setFullscreenSwitch(FullscreenSwitch fullscreenSwitch);

    [[nodiscard]] bool television() const { return m_television; }
    void setTelevision(bool television);
    [[nodiscard]] bool fullscreen() const { return m_fullscreen; }
    [[nodiscard]] bool showFullscreen() const;
    [[nodiscard]] bool togglingFullscreen() const { return m_togglingFullscreen; }
    [[nodiscard]] QString qualityLabel() const;
    [[nodiscard]] QString titleLine() const;
    [[nodiscard]] QString failureAction() const;
    [[nodiscard]] QString failureExtra() const;
    [[nodiscard]] bool keepsAwake() const { return m_wakeLock.held(); }
    [[nodiscard]] const QString &creationFailure() const { return m_creationFailure; }
    // After a failed creation: tries to make the player and its screen again.
    Q_INVOKABLE void retryCreation();
    // "站源诊断" on the failure panel: the sources page for the drama's source.
    Q_INVOKABLE void openSourceDiagnostics();

    // The body outside full screen for a page area and a picture's width over its height: a map of "row",
    // "panelWidth" and "videoHeight".
    Q_INVOKABLE [[nodiscard]] static QVariantMap body(qreal width, qreal height, double aspectRatio);
    // Into desktop full screen or out of it; nothing in television mode or while a switch runs.
    Q_INVOKABLE void rotate();
    QCoro::Task<> rotateAsync();
    // Back, Escape and the remote's back key: true when the page is to be left, else full screen is left.
    Q_INVOKABLE bool back();
    // The video pane's size after a layout, in device-independent pixels.
    Q_INVOKABLE void setViewport(qreal width, qreal height);
    // A key of the player surface, for the interactions when the page routes keys; true when taken.
    Q_INVOKABLE bool key(int key, int modifiers, bool autoRepeat, bool press, bool primaryFocus, bool current);
    // A menu or dialog is about to show: false when one already is or the screen is gone.
    Q_INVOKABLE bool beginPanel();
    // It closed with an episode index (-1 for none); another episode than the one shown plays.
    Q_INVOKABLE void endPanel(int index);
    // The television dialogs, through the dialog service; each applies what it closed with.
    Q_INVOKABLE void televisionSettings();
    Q_INVOKABLE void televisionEpisodes();
    QCoro::Task<> televisionSettingsAsync();
    QCoro::Task<> televisionEpisodesAsync();
    // After the next frame, in television mode, the system bars follow full screen.
    Q_INVOKABLE void scheduleSystemUi();

    void componentComplete() override;

Q_SIGNALS:
    void configured();
    void screenChanged();
    void pageChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createScreen();
    void watchWindow();
    void watchScreen();
    // The pane's last size to the screen, with the mode and the window's pixel ratio of now.
    void reportViewport();
    void leaveFullscreen();
    [[nodiscard]] PlayerLifecycle lifecycle() const;
    void lifecycleChanged();

    PlayerLaunch m_launch;
    QObject *m_repository = nullptr;
    QObject *m_store = nullptr;
    QPointer<PlayerScreen> m_screen;
    QPointer<QQuickItem> m_videoOutput;
    QPointer<QWindow> m_window;
    QPointer<QScreen> m_windowScreen;
    // The video pane's last laid-out size, in device-independent pixels.
    QSizeF m_viewport;
    bool m_television = false;
    bool m_fullscreen = false;
    bool m_togglingFullscreen = false;
    bool m_systemFullscreen = false;
    WakeLock m_wakeLock;
    QString m_creationFailure;
};
