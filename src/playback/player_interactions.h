#pragma once

#include "core/clock.h"
#include "core/serial_queue.h"
#include "playback/engine/player.h"

#include <QCoroTask>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <limits>
#include <optional>

// One raw pointer event of the video surface.
struct PlayerPointerEvent {
    int id = 0;
    Qt::MouseButtons buttons;
    // Logical pixels.
    QPointF position;
};

// The keys and pointer gestures of the player surface in standard mode: play and pause, 5 s seeks, volume steps
// and mute, full screen, neighbouring episodes and triple speed while the right arrow or the primary button is
// held. Every action leaves a short hint. Notifies only when the hint changes.
class PlayerInteractions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The player screen makes its interactions")

    Q_PROPERTY(QString hintText READ hintText NOTIFY changed)

public:
    static constexpr qint64 kHoldMs = 350;
    static constexpr qint64 kHintMs = 1200;
    static constexpr qint64 kTapSuppressMs = 600;
    // How long taps stay suppressed: the longer of kTapSuppressMs and the system's double-click interval.
    [[nodiscard]] static qint64 tapSuppressMs();
    static constexpr double kMoveSlop = 12;
    static constexpr double kHoldRate = 3.0;

    // What the screen answers and does; none of it is owned.
    struct Callbacks {
        std::function<bool()> canControl;
        // The preferred speed.
        std::function<double()> speed;
        // Plays the neighbouring episode and answers the hint.
        std::function<QString(int step)> stepEpisode;
        std::function<void()> rotate;
        // Whole milliseconds.
        std::function<void(qint64 target)> seekTo;
        std::function<void()> togglePlayback;
    };

    PlayerInteractions(Player *player, Callbacks callbacks, QObject *parent = nullptr);
    ~PlayerInteractions() override;

    [[nodiscard]] const QString &hintText() const { return m_hintText; }
    // Triple speed is in force.
    [[nodiscard]] bool holding() const { return m_holding; }
    // Taps on the surface are ignored now.
    [[nodiscard]] bool suppressTap() const;

    // True when the key was handled.
    bool key(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat, bool press);
    void seek(int seconds);
    void changeVolume(double delta);
    void toggleMute();
    void hint(const QString &text, bool persistent = false);
    // Abandons every gesture, hold and hint; a triple speed in force is undone without a hint.
    Q_INVOKABLE void cancel();
    // Sets the preferred speed through the rate chain.
    QCoro::Task<> applySpeed();
    // Completes when every speed change asked for so far has settled.
    QCoro::Task<> pendingSpeedChange();

    void pointerDown(const PlayerPointerEvent &event);
    void pointerMove(const PlayerPointerEvent &event);
    void pointerUp(const PlayerPointerEvent &event);
    void pointerCancel(const PlayerPointerEvent &event);

    void dispose();
    [[nodiscard]] bool disposed() const { return m_disposed; }

    // "1.0", "1.25": the shortest form with a digit after the point.
    Q_INVOKABLE [[nodiscard]] static QString speedText(double speed);

Q_SIGNALS:
    void changed();

private:
    [[nodiscard]] bool canControl() const;
    void beginHold(bool keyboard = false);
    void holdDue();
    void endHold(bool silent = false, bool tap = false);
    QCoro::Task<> setRate(double rate);
    void hintDue();
    void volumeHint(double volume);
    void suppressTaps();

    QPointer<Player> m_player;
    Callbacks m_callbacks;
    QString m_hintText;
    ScheduledCall m_hintTimer;
    ScheduledCall m_holdTimer;
    bool m_holding = false;
    bool m_keyboardHold = false;
    bool m_holdBegan = false;
    bool m_moved = false;
    QSet<int> m_pressed;
    std::optional<int> m_tracked;
    std::optional<QPointF> m_origin;
    std::optional<QPointF> m_lastPosition;
    bool m_severalPointers = false;
    // On the clock's monotonic time, so that a change of the wall clock cannot lock taps out.
    qint64 m_suppressUntil = std::numeric_limits<qint64>::min();
    double m_restoreVolume = 100;
    SerialQueue m_rates;
    bool m_disposed = false;
};
