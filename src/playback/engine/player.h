#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// How one file is opened.
struct MpvOpenOptions {
    // HTTP headers for this file, in order.
    QList<QPair<QString, QString>> headers;
    // Seconds; 0 or less opens at the start. Passed in whole milliseconds.
    double start = 0;
    // Plays at once; otherwise the file opens paused.
    bool play = true;
    // A downloaded file: its playlist, key and segments are read from files only, never over the network.
    bool local = false;
    // The CENC key of an encrypted MP4, 32 hex digits; empty for none.
    QString decryptionKey;
};

// What the player screen drives: one media at a time, its state as notifying values on the UI loop. libmpv's
// player implements it; tests use a scripted fake. Times are whole milliseconds.
class Player : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A player is created by the screen that owns it")

    Q_PROPERTY(qint64 position READ position NOTIFY positionChanged)
    Q_PROPERTY(qint64 duration READ duration NOTIFY durationChanged)
    // How far the demuxer has read ahead (libmpv's "demuxer-cache-time").
    Q_PROPERTY(qint64 bufferedPosition READ bufferedPosition NOTIFY bufferedPositionChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(bool buffering READ buffering NOTIFY bufferingChanged)
    Q_PROPERTY(bool completed READ completed NOTIFY completedChanged)
    Q_PROPERTY(double rate READ rate NOTIFY rateChanged)
    Q_PROPERTY(double volume READ volume NOTIFY volumeChanged)
    // libmpv's "video-params" as a map ("w", "h", "dw", "dh", "pixelformat", ...); empty without a picture.
    Q_PROPERTY(QVariantMap videoParams READ videoParams NOTIFY videoParamsChanged)

public:
    explicit Player(QObject *parent = nullptr) : QObject(parent) {}

    [[nodiscard]] qint64 position() const { return m_position; }
    [[nodiscard]] qint64 duration() const { return m_duration; }
    [[nodiscard]] qint64 bufferedPosition() const { return m_bufferedPosition; }
    [[nodiscard]] bool playing() const { return m_playing; }
    [[nodiscard]] bool buffering() const { return m_buffering; }
    [[nodiscard]] bool completed() const { return m_completed; }
    [[nodiscard]] double rate() const { return m_rate; }
    [[nodiscard]] double volume() const { return m_volume; }
    [[nodiscard]] const QVariantMap &videoParams() const { return m_videoParams; }
    // The displayed picture's width, 0 without one.
    [[nodiscard]] int pictureWidth() const;

    // Replaces whatever is open with `url`.
    virtual QCoro::Task<> open(QString url, MpvOpenOptions options) = 0;
    virtual void stop() = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // An exact absolute seek to `seconds`; completes when playback restarts there.
    virtual QCoro::Task<> seek(double seconds) = 0;
    virtual void setRate(double rate) = 0;
    // A speed change that completes once the engine took it; failures raise.
    virtual QCoro::Task<> changeRate(double rate)
    {
        setRate(rate);
        co_return;
    }
    // 0..100.
    virtual void setVolume(double volume) = 0;
    // An invalid QVariant when the engine has no such value now.
    [[nodiscard]] virtual QVariant mpvProperty(const QString &name) const = 0;
    // Fails every open that waits for something outside the player (a video output that may never come), now and
    // later, so that a chain of opens can drain before the player is disposed.
    virtual void abandonOpens() {}
    // Stops and lets go of the engine; later calls do nothing.
    virtual void dispose() = 0;
    [[nodiscard]] virtual bool disposed() const = 0;

Q_SIGNALS:
    void positionChanged(qint64 position);
    void durationChanged(qint64 duration);
    void bufferedPositionChanged(qint64 position);
    void playingChanged(bool playing);
    void bufferingChanged(bool buffering);
    void completedChanged(bool completed);
    void rateChanged(double rate);
    void volumeChanged(double volume);
    void videoParamsChanged(const QVariantMap &params);
    // A file ended with an error.
    void errorOccurred(const QString &text);
    void logMessage(const QString &prefix, const QString &level, const QString &text);

protected:
    // Each reports only a change.
    void updatePosition(qint64 value);
    void updateDuration(qint64 value);
    void updateBufferedPosition(qint64 value);
    void updatePlaying(bool value);
    void updateBuffering(bool value);
    void updateCompleted(bool value);
    void updateRate(double value);
    void updateVolume(double value);
    void updateVideoParams(const QVariantMap &value);

private:
    qint64 m_position = 0;
    qint64 m_duration = 0;
    qint64 m_bufferedPosition = 0;
    bool m_playing = false;
    bool m_buffering = false;
    bool m_completed = false;
    double m_rate = 1.0;
    double m_volume = 100.0;
    QVariantMap m_videoParams;
};
