#pragma once

#include "core/completion.h"
#include "core/failures.h"
#include "playback/engine/player.h"

#include <QMap>
#include <QStringList>

// A player whose streams a test replays and whose calls it reads back as lines ("open <url> start=12.346 play",
// "stop", "pause", "play", "seek 10.000", "rate 1.5", "volume 50", "dispose"). An open or
// a seek may be held until the test releases it, or fail.
class FakePlayer final : public Player
{
public:
    QStringList calls;
    // Each open waits on its own completion, released by the test.
    bool holdOpens = false;
    QList<Completion<void>> heldOpens;
    bool failOpens = false;
    bool holdSeeks = false;
    QList<Completion<void>> heldSeeks;
    bool failSeeks = false;
    // Each speed change through changeRate waits on its own completion, released by the test.
    bool holdRates = false;
    QList<Completion<void>> heldRates;
    bool failRates = false;
    // What mpvProperty answers.
    QMap<QString, QVariant> properties;
    QString openedUrl;
    MpvOpenOptions openedOptions;

    QCoro::Task<> open(QString url, MpvOpenOptions options) override
    {
        QString line = QStringLiteral("open ") + url;
        if (options.start > 0)
            line += QStringLiteral(" start=") + QString::number(options.start, 'f', 3);
        line += options.play ? QStringLiteral(" play") : QStringLiteral(" paused");
        calls << line;
        if (m_disposed)
            throw Failure(QStringLiteral("disposed"));
        if (holdOpens) {
            const Completion<void> held;
            heldOpens << held;
            co_await held;
        }
        if (failOpens)
            throw Failure(QStringLiteral("open failed"));
        openedUrl = url;
        openedOptions = options;
        updateCompleted(false);
        updatePosition(qint64(options.start * 1000));
        updatePlaying(options.play);
    }

    void stop() override
    {
        calls << QStringLiteral("stop");
        openedUrl.clear();
        updatePlaying(false);
        updatePosition(0);
        updateDuration(0);
    }

    void play() override
    {
        calls << QStringLiteral("play");
        updatePlaying(true);
    }

    void pause() override
    {
        calls << QStringLiteral("pause");
        updatePlaying(false);
    }

    QCoro::Task<> seek(double seconds) override
    {
        calls << QStringLiteral("seek ") + QString::number(seconds, 'f', 3);
        if (holdSeeks) {
            const Completion<void> held;
            heldSeeks << held;
            co_await held;
        }
        if (failSeeks)
            throw Failure(QStringLiteral("seek failed"));
        updatePosition(qint64(seconds * 1000));
    }

    void setRate(double rate) override
    {
        calls << QStringLiteral("rate ") + QString::number(rate);
        updateRate(rate);
    }

    QCoro::Task<> changeRate(double rate) override
    {
        if (holdRates) {
            const Completion<void> held;
            heldRates << held;
            co_await held;
        }
        if (failRates) {
            calls << QStringLiteral("rate failed ") + QString::number(rate);
            throw Failure(QStringLiteral("rate failed"));
        }
        setRate(rate);
    }

    void setVolume(double volume) override
    {
        calls << QStringLiteral("volume ") + QString::number(volume);
        updateVolume(volume);
    }

    [[nodiscard]] QVariant mpvProperty(const QString &name) const override { return properties.value(name); }

    void dispose() override
    {
        if (m_disposed)
            return;
        m_disposed = true;
        calls << QStringLiteral("dispose");
    }

    [[nodiscard]] bool disposed() const override { return m_disposed; }

    // The streams, as the engine would report them.
    void reportPosition(qint64 ms) { updatePosition(ms); }
    void reportDuration(qint64 ms) { updateDuration(ms); }
    void reportBufferedPosition(qint64 ms) { updateBufferedPosition(ms); }
    void reportPlaying(bool playing) { updatePlaying(playing); }
    void reportBuffering(bool buffering) { updateBuffering(buffering); }
    void reportCompleted(bool completed) { updateCompleted(completed); }
    void reportVideoParams(const QVariantMap &params) { updateVideoParams(params); }
    void reportError(const QString &text) { Q_EMIT errorOccurred(text); }
    void reportLog(const QString &prefix, const QString &level, const QString &text)
    {
        Q_EMIT logMessage(prefix, level, text);
    }

    // The calls of one kind ("open", "seek", ...), in order.
    [[nodiscard]] QStringList callsOf(const QString &kind) const
    {
        QStringList found;
        for (const QString &call : calls) {
            if (call == kind || call.startsWith(kind + u' '))
                found << call;
        }
        return found;
    }

private:
    bool m_disposed = false;
};
