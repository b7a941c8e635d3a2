#pragma once

#include "core/clock.h"
#include "playback/engine/player.h"
#include "playback/player_interactions.h"
#include "ui/keyed_list_model.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

// The state of the desktop controls over the video: whether the chrome shows (it hides 4 s after the last
// activity while the episode plays, and comes back on hover, hints, pauses, buffering, panels and full-screen
// changes), the seek bar's drag, and which tools the row has room for. Its view is PlayerControls.qml.
class PlayerControlsModel : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(Player *player READ player WRITE setPlayer NOTIFY changed)
    Q_PROPERTY(PlayerInteractions *interactions READ interactions WRITE setInteractions NOTIFY changed)
    // The episode is ready for control: no load, no failure.
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(bool panelOpen READ panelOpen WRITE setPanelOpen NOTIFY changed)
    Q_PROPERTY(bool fullscreen READ fullscreen WRITE setFullscreen NOTIFY changed)
    Q_PROPERTY(bool showControlsOnReady READ showControlsOnReady WRITE setShowControlsOnReady NOTIFY changed)
    // The width the tool row has.
    Q_PROPERTY(double availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY changed)
    // The screen can push: its slot is counted even when it draws nothing.
    Q_PROPERTY(bool pushGiven READ pushGiven WRITE setPushGiven NOTIFY changed)

    // The user-facing visibility.
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
    // Visible, or paused, buffering or under a panel.
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool dragging READ dragging NOTIFY changed)
    // Seconds, while dragging.
    Q_PROPERTY(double dragValue READ dragValue NOTIFY changed)
    // The seek bar and its labels, followed only while the chrome counts as shown: hidden chrome pays nothing
    // for the position updates. Seconds; the value is the drag's while dragging.
    Q_PROPERTY(double progressValue READ progressValue NOTIFY progressChanged)
    Q_PROPERTY(double progressEnd READ progressEnd NOTIFY progressChanged)
    Q_PROPERTY(double bufferedValue READ bufferedValue NOTIFY progressChanged)
    Q_PROPERTY(QString positionText READ positionText NOTIFY positionTextChanged)
    // Seconds one pixel of the bar stands for: playback moves the bar only by whole pixels.
    Q_PROPERTY(double progressResolution READ progressResolution WRITE setProgressResolution NOTIFY changed)
    Q_PROPERTY(QString durationText READ durationText NOTIFY positionTextChanged)
    Q_PROPERTY(QStringList leftTools READ leftTools NOTIFY changed)
    Q_PROPERTY(QStringList rightTools READ rightTools NOTIFY changed)
    // The same tools as rows keyed by name, for the views of the row: a tool that stays keeps its delegate when
    // the width changes the others.
    Q_PROPERTY(KeyedListModel *leftToolRows READ leftToolRows CONSTANT)
    Q_PROPERTY(KeyedListModel *rightToolRows READ rightToolRows CONSTANT)

public:
    static constexpr qint64 kHideMs = 4000;

    explicit PlayerControlsModel(QObject *parent = nullptr);
    ~PlayerControlsModel() override;

    [[nodiscard]] Player *player() const { return m_player; }
    void setPlayer(Player *player);
    [[nodiscard]] PlayerInteractions *interactions() const { return m_interactions; }
    void setInteractions(PlayerInteractions *interactions);
    [[nodiscard]] bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    [[nodiscard]] bool panelOpen() const { return m_panelOpen; }
    void setPanelOpen(bool open);
    [[nodiscard]] bool fullscreen() const { return m_fullscreen; }
    void setFullscreen(bool fullscreen);
    [[nodiscard]] bool showControlsOnReady() const { return m_showControlsOnReady; }
    void setShowControlsOnReady(bool show);
    [[nodiscard]] double availableWidth() const { return m_width; }
    void setAvailableWidth(double width);
    [[nodiscard]] bool pushGiven() const { return m_pushGiven; }
    void setPushGiven(bool given);

    [[nodiscard]] bool visible() const { return m_visible; }
    [[nodiscard]] bool shown() const;
    [[nodiscard]] bool dragging() const { return m_dragValue.has_value(); }
    [[nodiscard]] double dragValue() const { return m_dragValue.value_or(0); }
    [[nodiscard]] double progressValue() const { return m_progressValue; }
    // The bar's end: the duration, or 1 without one.
    [[nodiscard]] double progressEnd() const { return m_progressEnd; }
    [[nodiscard]] double bufferedValue() const { return m_bufferedValue; }
    [[nodiscard]] double progressResolution() const { return m_resolution; }
    void setProgressResolution(double seconds);
    [[nodiscard]] const QString &positionText() const { return m_positionText; }
    [[nodiscard]] const QString &durationText() const { return m_durationText; }
    [[nodiscard]] const QStringList &leftTools() const { return m_left; }
    [[nodiscard]] const QStringList &rightTools() const { return m_right; }
    [[nodiscard]] KeyedListModel *leftToolRows() const { return m_leftRows; }
    [[nodiscard]] KeyedListModel *rightToolRows() const { return m_rightRows; }
    [[nodiscard]] bool hideScheduled() const { return m_hideTimer.active(); }

    // Subscribes and schedules the first hide; the view does it once its inputs are set.
    void start();
    void classBegin() override {}
    void componentComplete() override { start(); }

    Q_INVOKABLE void show();
    Q_INVOKABLE void tap();
    Q_INVOKABLE void doubleTap();
    Q_INVOKABLE void beginDrag();
    Q_INVOKABLE void drag(double seconds);
    Q_INVOKABLE void endDrag(double seconds);
    // A tool opens its panel or popup; endPanel when it closed.
    Q_INVOKABLE void beginPanel();
    Q_INVOKABLE void endPanel();
    // The volume popup sets the player's volume, 0..100.
    Q_INVOKABLE void setVolume(double volume);

    // The tools with room, in order: "speed", "quality", "push", "episodes", "compare", "volume", "fullscreen".
    [[nodiscard]] static QStringList toolSlots(double width, bool fullscreen, bool push);
    // One to five tools sit together at the right; more split, the first half on the left.
    [[nodiscard]] static std::pair<QStringList, QStringList> clusteredToolRow(const QStringList &tools);
    // The chrome's insets; `safeTop` is the window's top safe area, `systemBottom` its bottom system inset.
    Q_INVOKABLE [[nodiscard]] static double topInset(bool fullscreen, double safeTop);
    Q_INVOKABLE [[nodiscard]] static double bottomInset(bool fullscreen, double systemBottom);

Q_SIGNALS:
    void changed();
    void progressChanged();
    void positionTextChanged();
    // The seek bar was released there, in whole milliseconds.
    void seekRequested(qint64 target);
    void togglePlaybackRequested();
    // The surface wants the keyboard focus.
    void focusRequested();

private:
    void scheduleHide();
    void hideDue();
    void setVisible(bool visible);
    void playingReported(bool playing);
    void hintChanged();
    void rebuild(bool wasEnabled, bool wasPanelOpen, bool wasFullscreen);
    void layoutTools();
    void notify();
    void syncProgress();
    [[nodiscard]] bool playing() const { return m_player && m_player->playing(); }

    QPointer<Player> m_player;
    QPointer<PlayerInteractions> m_interactions;
    bool m_enabled = false;
    bool m_panelOpen = false;
    bool m_fullscreen = false;
    bool m_showControlsOnReady = true;
    double m_width = 0;
    bool m_pushGiven = false;

    bool m_started = false;
    bool m_visible = true;
    bool m_quietStart = false;
    bool m_lastPlaying = false;
    std::optional<double> m_dragValue;
    ScheduledCall m_hideTimer;
    double m_progressValue = 0;
    double m_progressEnd = 1;
    double m_bufferedValue = 0;
    double m_resolution = 0;
    QString m_positionText = QStringLiteral("0:00");
    QString m_durationText = QStringLiteral("0:00");
    QStringList m_left;
    QStringList m_right;
    KeyedListModel *m_leftRows = new KeyedListModel(this);
    KeyedListModel *m_rightRows = new KeyedListModel(this);
};
