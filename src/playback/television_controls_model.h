#pragma once

#include "core/clock.h"
#include "playback/engine/player.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

class PlayerScreenHost;

// The decisions of the television player's chrome, driven by a remote: which keys it takes, whether the chrome,
// a dialog and the large seek label show, the 5 s auto-hide and the 2 s label on the injectable clock, and which
// focus node the focus goes to. The view (TelevisionControls.qml) draws it and carries out its requests.
//
// Focus nodes are named "surface" (the whole controls), "play", "episodes", "settings" and "progress"; the view
// reports where the focus is as one of those, "control" for another control inside the controls, or "" when it
// lies outside them.
class TelevisionControlsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(Player *player READ player WRITE setPlayer NOTIFY playerChanged)
    // The episode is ready for control: false while it loads or a failure shows.
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    // An episode that becomes ready while it plays shows the chrome; false keeps it hidden (a quiet start).
    Q_PROPERTY(bool showControlsOnReady MEMBER m_showControlsOnReady NOTIFY inputsChanged)
    Q_PROPERTY(bool hasPrevious MEMBER m_hasPrevious NOTIFY inputsChanged)
    Q_PROPERTY(bool hasNext MEMBER m_hasNext NOTIFY inputsChanged)
    // The player's page is the top one; focus is given only then.
    Q_PROPERTY(bool current MEMBER m_current NOTIFY inputsChanged)
    Q_PROPERTY(QString focusNode MEMBER m_focusNode NOTIFY focusNodeChanged)
    // Where the focus is given after a frame; the openers of the dialogs.
    Q_PROPERTY(QQuickItem *view MEMBER m_view NOTIFY inputsChanged)
    Q_PROPERTY(PlayerScreenHost *host MEMBER m_host NOTIFY inputsChanged)
    Q_PROPERTY(bool visible READ visible NOTIFY stateChanged)
    Q_PROPERTY(bool panelOpen READ panelOpen NOTIFY stateChanged)
    // Shown only while the chrome is hidden.
    Q_PROPERTY(bool seekLabel READ seekLabel NOTIFY stateChanged)
    Q_PROPERTY(double playedFraction READ playedFraction NOTIFY progressChanged)
    Q_PROPERTY(double bufferedFraction READ bufferedFraction NOTIFY progressChanged)
    // "m:ss / m:ss".
    Q_PROPERTY(QString positionText READ positionText NOTIFY progressChanged)

public:
    static constexpr qint64 kHideMs = 5000;
    static constexpr qint64 kSeekLabelMs = 2000;
    static constexpr int kSeekSeconds = 10;

    explicit TelevisionControlsModel(QObject *parent = nullptr);

    [[nodiscard]] Player *player() const { return m_player; }
    void setPlayer(Player *player);
    [[nodiscard]] bool enabled() const { return m_enabled; }
    // After start, a change to true applies the start rule again (the screen rebuilt the controls for a ready
    // episode); a change to false stops the auto-hide.
    void setEnabled(bool enabled);
    [[nodiscard]] bool visible() const { return m_visible; }
    [[nodiscard]] bool panelOpen() const { return m_panelOpen; }
    [[nodiscard]] bool seekLabel() const { return m_seekLabel; }
    [[nodiscard]] double playedFraction() const;
    [[nodiscard]] double bufferedFraction() const;
    [[nodiscard]] QString positionText() const;

    // The view is built: the chrome starts as `showControlsOnReady` says.
    Q_INVOKABLE void start();
    // A key press or auto-repeat that the focused control left; true when taken. Releases are not handled. The
    // key's native code tells a one-key remote's play/pause key from a separate play key (RemoteKeys::mediaKey).
    Q_INVOKABLE bool key(int key, bool autoRepeat, quint32 nativeScanCode = 0);
    // A tap, or a key that brings the chrome back.
    Q_INVOKABLE void show();
    // Restarts the auto-hide (the play/pause and comparison buttons).
    Q_INVOKABLE void scheduleHide();
    // The dialogs of "选集" and "播放设置", through the host.
    Q_INVOKABLE void openEpisodes();
    Q_INVOKABLE void openSettings();
    // Shows a dialog: nothing while one is open; afterwards the chrome is back with the focus on `node`.
    // A failure of the action is passed on.
    QCoro::Task<> openPanel(std::function<QCoro::Task<>()> action, QString node);

Q_SIGNALS:
    void playerChanged();
    void enabledChanged();
    void inputsChanged();
    void focusNodeChanged();
    // Visible, panel open, seek label.
    void stateChanged();
    void progressChanged();
    void togglePlaybackRequested();
    void seekRequested(int seconds);
    void previousRequested();
    void nextRequested();
    void backRequested();
    // After the frame, when still enabled, no dialog is open and the page is the current one.
    void focusRequested(const QString &node);

private:
    void seek(int seconds);
    void focus(const QString &node);
    void hideDue();
    void playingChanged(bool playing);
    // The start and rebuild rule for an episode that became ready.
    void ready();
    [[nodiscard]] bool focusOnControl() const;
    void setVisible(bool visible);

    QPointer<Player> m_player;
    QPointer<QQuickItem> m_view;
    QPointer<PlayerScreenHost> m_host;
    bool m_enabled = false;
    bool m_showControlsOnReady = true;
    bool m_hasPrevious = false;
    bool m_hasNext = false;
    bool m_current = true;
    QString m_focusNode;
    QString m_pendingFocus;
    bool m_focusQueued = false;
    bool m_started = false;
    bool m_visible = true;
    bool m_panelOpen = false;
    bool m_seekLabel = false;
    ScheduledCall m_hideTimer;
    ScheduledCall m_seekLabelTimer;
};
