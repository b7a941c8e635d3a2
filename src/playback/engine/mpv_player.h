#pragma once

#include "core/completion.h"
#include "core/failures.h"
#include "playback/engine/player.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <memory>

struct mpv_handle;
struct mpv_event;
class MpvVideoItem;

// A libmpv call that failed: `operation` names the property or command, `code` is libmpv's error code.
class PlayerError : public Failure
{
public:
    PlayerError(QString operation, int code);

    [[nodiscard]] const QString &operation() const noexcept { return m_operation; }
    [[nodiscard]] int code() const noexcept { return m_code; }

    void raise() const override { throw *this; }
    [[nodiscard]] PlayerError *clone() const override { return new PlayerError(*this); }

private:
    QString m_operation;
    int m_code;
};

// How a player is created; fixed for its life.
struct MpvPlayerOptions {
    // Draws through an MpvVideoItem (libmpv's render API); the player then opens nothing before that item has
    // its render context. Without it, frames are decoded and dropped, which is all a headless check needs.
    bool videoOutput = false;
    // Lets libmpv use a hardware decoder where it is known to be safe.
    bool hardwareDecoding = false;
    // libmpv's log messages at this level and above reach logMessage ("v", "info", "warn", ...); empty: none.
    QString logLevel;
};

// One libmpv player core, driven on the UI loop: libmpv's wake-ups only queue a drain of its events here, and
// every report (position, duration, state, errors, log) is a signal on this thread. Idle and paused at start,
// a finished file stays open at its end, seeks are exact, no on-screen display, no subtitles.
class MpvPlayer : public Player
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A player is created by the screen that owns it")

    Q_PROPERTY(bool videoOutputReady READ videoOutputReady NOTIFY videoOutputReadyChanged)

public:
    // Raises PlayerError when libmpv cannot create or start the core.
    explicit MpvPlayer(MpvPlayerOptions options = {}, QObject *parent = nullptr);
    ~MpvPlayer() override;

    [[nodiscard]] const MpvPlayerOptions &options() const { return m_options; }
    // The core, for direct libmpv calls; null once disposed.
    [[nodiscard]] mpv_handle *handle() const { return m_handle.get(); }
    [[nodiscard]] bool disposed() const override { return !m_handle; }

    [[nodiscard]] bool videoOutputReady() const { return m_videoOutputReady; }

    // Replaces whatever is open with `url`. Sets the demuxer's options (segment retries, the protocols a local or
    // an online file may read, the decryption key) and the network time-out first; with a video output, then waits
    // for it. The file's headers and start are set as properties before a plain "loadfile", which every libmpv
    // version reads alike.
    QCoro::Task<> open(QString url, MpvOpenOptions options = {}) override;
    void stop() override;
    void play() override;
    void pause() override;
    // Completes at libmpv's next playback restart; fails when the file ends, the player is stopped or disposed
    // first.
    QCoro::Task<> seek(double seconds) override;
    void setRate(double rate) override;
    void setVolume(double volume) override;
    // Off sends the sound nowhere, so no audio device is opened; on restores the output libmpv chose.
    void setAudioOutput(bool enabled);

    // Direct access with values as libmpv nodes: text, bool, integers, doubles, lists and maps of them.
    // Failures raise PlayerError.
    void setMpvProperty(const QString &name, const QVariant &value);
    // An invalid QVariant when libmpv has no such value now.
    [[nodiscard]] QVariant mpvProperty(const QString &name) const override;
    // A list of words, or a map with "name" and named arguments; returns the command's result.
    QVariant command(const QVariant &arguments);

    // An open waiting for the video output fails, and so does every later open that would wait.
    void abandonOpens() override;
    // Stops playback and lets go of the core, which ends once no video output holds it any more. An open
    // waiting for the video output fails. Later calls do nothing.
    void dispose() override;

Q_SIGNALS:
    void videoOutputReadyChanged(bool ready);
    // Playback starts (again) after an open or a seek.
    void playbackRestarted();
    // dispose() ran.
    void released();

private:
    friend class MpvVideoRenderer;
    friend class MpvVideoItem;
    friend class VideoEnhancementMpv;

    [[nodiscard]] std::shared_ptr<mpv_handle> sharedHandle() const { return m_handle; }
    void setVideoOutputReady(const mpv_handle *core, bool ready);
    void checkAlive(const char *operation) const;
    void scheduleDrain();
    void drainEvents();
    void handleEvent(const mpv_event &event);
    // Settles every seek waiting for a restart.
    void settleSeeks(bool restarted);

    MpvPlayerOptions m_options;
    std::shared_ptr<mpv_handle> m_handle;
    std::atomic_bool m_drainQueued = false;
    QString m_audioOutput;
    Completion<void> m_outputReady;
    QList<Completion<void>> m_seeks;
    bool m_videoOutputReady = false;
    bool m_opensAbandoned = false;
    // The item drawing this player's picture, which serves libmpv's requests to the renderer.
    QPointer<MpvVideoItem> m_videoItem;
};
