#pragma once

#include "core/completion.h"
#include "core/drama.h"
#include "core/json.h"
#include "core/playback_plan.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

// One playback handed over from another device, prepared and waiting for a player page. The sender may withdraw
// it at any moment, which sets `cancelled`.
class LanIncomingPlayback : public QObject
{
    Q_OBJECT
    Q_PROPERTY(DramaDetail detail READ detail CONSTANT)
    Q_PROPERTY(int episodeIndex READ episodeIndex CONSTANT)
    Q_PROPERTY(double startPosition READ startPosition CONSTANT)
    Q_PROPERTY(bool cancelled READ cancelled NOTIFY cancelledChanged)

public:
    LanIncomingPlayback(DramaDetail detail, int episodeIndex, qint64 userEpoch, double startPosition,
                        QObject *parent = nullptr);
    // With the stream prepared for it, which the player owns once it adopted the hand-off.
    LanIncomingPlayback(DramaDetail detail, int episodeIndex, PlaybackPlan plan, qint64 userEpoch,
                        double startPosition = 0, QObject *parent = nullptr);

    [[nodiscard]] const DramaDetail &detail() const { return m_detail; }
    // Position in the detail's episode list.
    [[nodiscard]] int episodeIndex() const { return m_episodeIndex; }
    // The receiving user's access epoch when the hand-off was prepared.
    [[nodiscard]] qint64 userEpoch() const { return m_userEpoch; }
    // Seconds.
    [[nodiscard]] double startPosition() const { return m_startPosition; }
    [[nodiscard]] bool cancelled() const { return m_cancelled; }
    void cancel();

    [[nodiscard]] const PlaybackPlan &plan() const { return m_plan; }
    // The player took the plan.
    [[nodiscard]] bool adopted() const { return m_adopted; }
    void adopt() { m_adopted = true; }
    // Set by the player: stops this playback for the LAN link.
    [[nodiscard]] const std::function<QCoro::Task<>()> &stop() const { return m_stop; }
    void setStop(std::function<QCoro::Task<>()> stop) { m_stop = std::move(stop); }

    // The one-shot result: {"state": "failed", "message"} or {"state": "playing", "position"}. The first of
    // fail() and acknowledge() wins; acknowledge() does nothing once cancelled.
    void fail(const QString &message);
    void acknowledge(double position);
    [[nodiscard]] bool hasResult() const { return m_result.settled(); }
    [[nodiscard]] const std::optional<Json> &resultValue() const { return m_resultValue; }
    [[nodiscard]] Completion<Json> result() const { return m_result; }

Q_SIGNALS:
    void cancelledChanged();

private:
    DramaDetail m_detail;
    int m_episodeIndex = 0;
    qint64 m_userEpoch = 0;
    double m_startPosition = 0;
    bool m_cancelled = false;
    PlaybackPlan m_plan;
    bool m_adopted = false;
    std::function<QCoro::Task<>()> m_stop;
    Completion<Json> m_result;
    std::optional<Json> m_resultValue;
};

// The player page that is playing, as the LAN link sees it: it can be asked to stop before another device's
// playback takes the screen.
struct LanPlaybackHost {
    // Fresh for every episode the player opens: a hand-off prepared against another token is stale.
    QString token;
    // The drama's title, " · 第 ", the episode number and " 集", shown to the paired device.
    QString playing;
    // Pauses the player and saves its progress.
    std::function<QCoro::Task<>()> stop;
};

// The application-wide LAN link as the player sees it: where the playing player is published, the request to
// synchronise saved progress now, and the state of a push for the push tool. None while no LAN link runs.
class LanPlaybackLink : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool pushing READ pushing NOTIFY pushChanged)
    Q_PROPERTY(QString connectedDeviceName READ connectedDeviceName NOTIFY pushChanged)

public:
    using QObject::QObject;

    [[nodiscard]] static LanPlaybackLink *instance();
    // Not owned; nullptr clears it.
    static void setInstance(LanPlaybackLink *link);

    // Replaces the playback host in the slot.
    virtual void setPlaybackHost(std::optional<LanPlaybackHost> host) = 0;
    // Empties the slot only when it still holds `token`'s host.
    virtual void detachPlayback(const QString &token) = 0;
    // Asks for a synchronisation now.
    virtual void flush() = 0;

    // A push of the local playback to the paired device runs.
    [[nodiscard]] virtual bool pushing() const = 0;
    // The paired device's name; empty while no device is connected.
    [[nodiscard]] virtual QString connectedDeviceName() const = 0;

Q_SIGNALS:
    void pushChanged();
};
