#pragma once

#include "core/drama.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>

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

    [[nodiscard]] const DramaDetail &detail() const { return m_detail; }
    // Position in the detail's episode list.
    [[nodiscard]] int episodeIndex() const { return m_episodeIndex; }
    // The receiving user's access epoch when the hand-off was prepared.
    [[nodiscard]] qint64 userEpoch() const { return m_userEpoch; }
    // Seconds.
    [[nodiscard]] double startPosition() const { return m_startPosition; }
    [[nodiscard]] bool cancelled() const { return m_cancelled; }
    void cancel();

Q_SIGNALS:
    void cancelledChanged();

private:
    DramaDetail m_detail;
    int m_episodeIndex = 0;
    qint64 m_userEpoch = 0;
    double m_startPosition = 0;
    bool m_cancelled = false;
};

// The player page that is playing, as the LAN link sees it: it can be asked to stop before another device's
// playback takes the screen.
struct LanPlaybackHost {
    QString token;
    // The drama's title, " · 第 ", the episode number and " 集".
    QString label;
    // Pauses the player and saves its progress.
    std::function<QCoro::Task<>()> stop;
};
