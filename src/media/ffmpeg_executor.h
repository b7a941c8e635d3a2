#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// What ffprobe reported about one local file: its "format" object and its "streams" array. Every getter is
// computed from the document on each call.
class MediaProbe
{
public:
    MediaProbe() : m_properties(Json::object()) {}
    explicit MediaProbe(Json properties);

    [[nodiscard]] const Json &properties() const noexcept { return m_properties; }

    // The stream objects in file order.
    [[nodiscard]] QList<Json> streams() const;
    // Seconds; 0 when the format has no readable duration.
    [[nodiscard]] double duration() const;
    // The first video / audio stream, an empty object when there is none.
    [[nodiscard]] Json video() const;
    [[nodiscard]] Json audio() const;
    [[nodiscard]] bool hasAudio() const;
    [[nodiscard]] QString videoCodec() const;
    // Streams whose signatures are equal can be joined without re-encoding.
    [[nodiscard]] QString videoSignature() const;
    [[nodiscard]] QString audioSignature() const;

private:
    Json m_properties;
};

// Runs ffmpeg jobs one after another, reports their progress and can cancel the one in progress; probes files
// with ffprobe. Both programs run as separate processes, found on PATH.
class FFmpegExecutor
{
public:
    // A fraction from 0 to 1.
    using Progress = std::function<void(double)>;

    FFmpegExecutor();
    virtual ~FFmpegExecutor();
    FFmpegExecutor(const FFmpegExecutor &) = delete;
    FFmpegExecutor &operator=(const FFmpegExecutor &) = delete;

    // Runs ffmpeg with the fixed arguments followed by `arguments`. `duration` (seconds, expected length of the
    // output) only scales `progress`. Completes on success, fails with an AppFailure otherwise.
    virtual QCoro::Task<> run(QStringList arguments, double duration = 0, Progress progress = {});
    // ffprobe's description of the file at `path`.
    virtual QCoro::Task<MediaProbe> probe(QString path);
    // Asks the run in progress to stop; completes once the request is passed on (at once when nothing runs).
    virtual QCoro::Task<> cancel();

    // Id of the run in progress.
    [[nodiscard]] std::optional<int> runId() const;
    [[nodiscard]] bool cancelled() const;

    // What every ffmpeg run starts with, before the caller's arguments.
    [[nodiscard]] static const QStringList &fixedArguments();
    // The arguments a probe passes to ffprobe.
    [[nodiscard]] static QStringList probeArguments(const QString &path);

private:
    struct State;

    static QCoro::Task<> runWith(std::shared_ptr<State> state, QStringList arguments, double duration,
                                 Progress progress);

    std::shared_ptr<State> m_state;
};

// Fails unless the probe shows a video stream and a positive duration within 2 s or 2 % (the larger) of
// `expected` seconds; an `expected` of 0 or below skips the length comparison.
void verifyMediaDuration(const MediaProbe &probe, double expected);

// One line (without its line break) of an ffmpeg concat list naming `path`.
[[nodiscard]] QString concatFileLine(const QString &path);
