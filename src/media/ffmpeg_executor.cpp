/*
 * Runs ffmpeg and ffprobe as child processes and turns their exit codes and output into coroutine
 * results or an AppFailure. A run goes from `run` to `runWith`, which builds the argument list,
 * waits for the process to start, keeps its id in the shared state and then waits for a verdict
 * set by the completion handler. Cancelling goes the other way, from the shared state's id to the
 * process table that all executors share. A probe takes a shorter path: it collects the program's
 * whole output, parses it as JSON and wraps it in a `MediaProbe`, whose getters feed the join
 * signatures and the length check at the end.
 */
#include "media/ffmpeg_executor.h"

#include "core/completion.h"
#include "core/failures.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

namespace {

const QString kCancelled = QStringLiteral("已取消本地媒体处理");
const QString kUnreadableResult = QStringLiteral("无法读取媒体处理结果，原分集已保留。");
const QString kNoProbe = QStringLiteral("无法读取本地视频信息，请检查文件完整性。");
const QString kBadDuration = QStringLiteral("生成的视频时长或视频轨不完整，原分集已保留。");

// How one ffmpeg process ended.
struct RunOutcome {
    // `code` has meaning only for Exited; a crash carries -1. A default-made outcome is
    // Unreadable, which is how a lost exit code is passed on.
    enum Kind { Exited, Crashed, Unreadable };
    Kind kind = Unreadable;
    int code = -1;
};

using CompletionHandler = std::function<void(RunOutcome)>;
// Media time processed so far, in milliseconds.
using StatisticsHandler = std::function<void(qint64)>;

// ffmpeg and ffprobe as child processes: a run gets an id by which it can be cancelled, reports its processed
// time and hands its return code to a completion handler.
class FFmpegProcesses
{
public:
    // Completes with the run's id once the process has started; a process that cannot start fails here. With a
    // statistics handler, the arguments must ask for "-progress pipe:1".
    static QCoro::Task<int> start(QStringList arguments, CompletionHandler onComplete, StatisticsHandler onStatistics)
    {
        // Throws when the program is not found, before an id is used or the table is touched.
        QProcess *process = newProcess(QStringLiteral("ffmpeg"));
        const int id = ++s_lastId;
        s_runs.emplace(id, process);
        // Without a listener nobody reads stdout, so it goes to the null device instead of piling
        // up in the process's buffer.
        if (onStatistics)
            watchProgress(process, std::move(onStatistics));
        else
            process->setStandardOutputFile(QProcess::nullDevice());

        // Shared because the two connections below hold copies of `complete`: whichever signal
        // comes first sets the flag, and the other then returns without a second report.
        auto completed = std::make_shared<bool>(false);
        auto complete = [id, process, completed, onComplete = std::move(onComplete)](RunOutcome outcome) {
            if (std::exchange(*completed, true))
                return;
            s_runs.erase(id);
            // Deferred because this runs inside a signal of the process itself. The table entry is
            // already gone, so a cancel made from `onComplete` finds nothing to stop.
            process->deleteLater();
            onComplete(outcome);
        };
        QObject::connect(process, &QProcess::finished, process,
                         [complete](int exitCode, QProcess::ExitStatus status) {
                             complete(status == QProcess::NormalExit ? RunOutcome{RunOutcome::Exited, exitCode}
                                                                     : RunOutcome{RunOutcome::Crashed, -1});
                         });
        // An error that leaves the process stopped without a finished signal: its code is lost.
        QObject::connect(process, &QProcess::errorOccurred, process, [process, complete](QProcess::ProcessError error) {
            // FailedToStart is reported by `started` and a crash is followed by `finished`, so
            // both are left to those paths. Other errors count only once the process is no longer
            // running.
            if (error != QProcess::FailedToStart && error != QProcess::Crashed
                && process->state() == QProcess::NotRunning)
                complete(RunOutcome{});
        });

        try {
            co_await started(process, arguments);
        } catch (...) {
            *completed = true;
            // A failed start reaches the caller as the exception alone. The flag set above keeps
            // the completion handler from being called as well.
            s_runs.erase(id);
            process->deleteLater();
            throw;
        }
        co_return id;
    }

    static void cancel(int id)
    {
        // An unknown id, a process already deleted (the QPointer is null) and one that has stopped
        // are all ignored, so a cancel that arrives late does nothing.
        const auto it = s_runs.find(id);
        if (it == s_runs.end() || !it->second || it->second->state() == QProcess::NotRunning)
            return;
#ifdef Q_OS_WIN
        // A console program ignores the window message terminate() sends there.
        it->second->kill();
#else
        // ffmpeg stops cleanly on SIGTERM and exits with 255.
        it->second->terminate();
#endif
    }

    // ffprobe's JSON output, or nothing when it printed no document.
    static QCoro::Task<std::optional<Json>> probe(QStringList arguments)
    {
        QProcess *process = newProcess(QStringLiteral("ffprobe"));
        Completion<void> finished;
        // Connected before the start, so a process that ends before the `co_await` below is still
        // noticed.
        QObject::connect(process, &QProcess::finished, process, [finished]() mutable { finished.resolve(); });
        QObject::connect(process, &QProcess::errorOccurred, process, [process, finished](QProcess::ProcessError) mutable {
            if (process->state() == QProcess::NotRunning)
                finished.resolve();
        });
        try {
            co_await started(process, arguments);
        } catch (...) {
            process->deleteLater();
            throw;
        }
        co_await finished;
        // The exit code is not looked at: only the output decides whether the probe succeeded.
        const QByteArray output = process->readAllStandardOutput();
        process->deleteLater();

        std::optional<Json> document;
        // Text that does not parse leaves `document` empty, just like an empty object, and
        // `FFmpegExecutor::probe` turns both into one failure.
        try {
            Json parsed = json::parse(std::string_view(output.constData(), size_t(output.size())), kNoProbe);
            // ffprobe prints an empty object when it could not read the file at all.
            if (parsed.is_object() && !parsed.empty())
                document = std::move(parsed);
        } catch (const FormatError &) {
        }
        co_return document;
    }

private:
    static QProcess *newProcess(const QString &name)
    {
        const QString program = QStandardPaths::findExecutable(name);
        if (program.isEmpty())
            throw AppFailure(QStringLiteral("未找到 %1 程序，无法处理本地媒体").arg(name));
        // Owned by the application object, so a process still running at shut-down is stopped and freed.
        auto *process = new QProcess(QCoreApplication::instance());
        process->setProgram(program);
        process->setStandardErrorFile(QProcess::nullDevice());
        return process;
    }

    static QCoro::Task<> started(QProcess *process, QStringList arguments)
    {
        // Waits for the start only. Both connections are temporary and are removed on either way
        // out, so later errors of the running process do not reach a settled completion.
        Completion<void> done;
        const auto onStarted = QObject::connect(process, &QProcess::started, process, [done]() mutable { done.resolve(); });
        const auto onError = QObject::connect(process, &QProcess::errorOccurred, process,
                                              [process, done](QProcess::ProcessError error) mutable {
                                                  if (error == QProcess::FailedToStart)
                                                      done.fail(AppFailure(QStringLiteral("无法启动 %1：%2").arg(
                                                          QFileInfo(process->program()).fileName(),
                                                          process->errorString())));
                                              });
        process->setArguments(arguments);
        process->start();
        try {
            co_await done;
        } catch (...) {
            QObject::disconnect(onStarted);
            QObject::disconnect(onError);
            throw;
        }
        QObject::disconnect(onStarted);
        QObject::disconnect(onError);
    }

    static void watchProgress(QProcess *process, StatisticsHandler onStatistics)
    {
        struct Reader {
            QByteArray pending;
            qint64 outTimeUs = -1;
        };
        // Lives as long as the connection, since a line or a block may be spread over several
        // reads.
        auto reader = std::make_shared<Reader>();
        QObject::connect(process, &QProcess::readyReadStandardOutput, process, [process, reader, onStatistics] {
            reader->pending += process->readAllStandardOutput();
            qsizetype end;
            // Takes complete lines only. After "out_time_us=15" the text stays in `pending`; once
            // "00000\n" arrives the line reads 1500000.
            while ((end = reader->pending.indexOf('\n')) >= 0) {
                const QByteArray line = reader->pending.left(end).trimmed();
                reader->pending.remove(0, end + 1);
                // Both keys hold microseconds, whatever the second one's name says.
                if (line.startsWith("out_time_us=") || line.startsWith("out_time_ms=")) {
                    bool ok = false;
                    // Both keys are 12 characters long with their "=". A value that is not a
                    // number, such as "N/A", leaves the last good time in place.
                    const qint64 value = line.mid(12).toLongLong(&ok);
                    if (ok)
                        reader->outTimeUs = value;
                } else if (line.startsWith("progress=") && reader->outTimeUs >= 0) {
                    // A "progress=" line closes each block, so there is one report per block:
                    // 1500000 µs is passed on as 1500 ms. Nothing is reported before a first valid
                    // time.
                    onStatistics(reader->outTimeUs / 1000);
                }
            }
        });
    }

    // Shared by all executors and not locked, so runs and cancels must stay on one thread. Ids
    // start at 1 and count up, so a finished run's id does not come to name a later one.
    static inline int s_lastId = 0;
    static inline std::map<int, QPointer<QProcess>> s_runs;
};

// An absent key and a JSON null both give `missing`; numbers and strings alike are compared as
// text.
QString signaturePart(const Json &stream, const char *key, const char *missing)
{
    const Json *value = json::find(stream, key);
    if (!value || value->is_null())
        return QString::fromLatin1(missing);
    return json::toQString(json::textForm(*value));
}

// Entries whose "codec_type" is absent or not a string are passed over. The empty object returned
// at the end is what `hasAudio` and `audioSignature` test for.
Json firstStream(const MediaProbe &probe, const char *type)
{
    for (const Json &stream : probe.streams()) {
        const Json *codecType = json::find(stream, "codec_type");
        if (codecType && codecType->is_string() && codecType->get_ref<const std::string &>() == type)
            return stream;
    }
    return Json::object();
}

} // namespace

// Anything but an object is replaced by an empty one, so the getters then report no streams and a
// duration of 0.
MediaProbe::MediaProbe(Json properties)
    : m_properties(properties.is_object() ? std::move(properties) : Json::object())
{
}

QList<Json> MediaProbe::streams() const
{
    QList<Json> result;
    const Json *streams = json::find(m_properties, "streams");
    if (streams && streams->is_array()) {
        for (const Json &stream : *streams) {
            if (stream.is_object())
                result.append(stream);
        }
    }
    return result;
}

double MediaProbe::duration() const
{
    const Json *format = json::find(m_properties, "format");
    const Json *duration = format ? json::find(*format, "duration") : nullptr;
    if (!duration || duration->is_null())
        return 0;
    // Goes through text so that the value may be a JSON string or a number: "1437.52" and 1437.52
    // give the same result. Text that is no number, such as "N/A", ends as 0.
    const QString text = json::toQString(json::textForm(*duration)).trimmed();
    // The non-finite spellings are kept apart from 0; `verifyMediaDuration` refuses them through
    // its `isfinite` test.
    if (text == QLatin1String("NaN"))
        return std::numeric_limits<double>::quiet_NaN();
    if (text == QLatin1String("Infinity") || text == QLatin1String("+Infinity"))
        return std::numeric_limits<double>::infinity();
    if (text == QLatin1String("-Infinity"))
        return -std::numeric_limits<double>::infinity();
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : 0;
}

Json MediaProbe::video() const
{
    return firstStream(*this, "video");
}

Json MediaProbe::audio() const
{
    return firstStream(*this, "audio");
}

bool MediaProbe::hasAudio() const
{
    return !audio().empty();
}

// Empty when there is no video stream, which `verifyMediaDuration` relies on.
QString MediaProbe::videoCodec() const
{
    return signaturePart(video(), "codec_name", "");
}

QString MediaProbe::videoSignature() const
{
    // Gives for example "h264|1920|1080|yuv420p|1:1|bt709|bt709". The default for the aspect ratio
    // makes a stream that leaves it out equal to one that states 1:1.
    const Json stream = video();
    const QStringList parts{
        signaturePart(stream, "codec_name", "null"),
        signaturePart(stream, "width", "null"),
        signaturePart(stream, "height", "null"),
        signaturePart(stream, "pix_fmt", "null"),
        signaturePart(stream, "sample_aspect_ratio", "1:1"),
        signaturePart(stream, "color_transfer", "unknown"),
        signaturePart(stream, "color_primaries", "unknown"),
    };
    return parts.join(QLatin1Char('|'));
}

QString MediaProbe::audioSignature() const
{
    const Json stream = audio();
    // Two files without sound match each other, and "none" cannot equal a real signature, which
    // contains "|".
    if (stream.empty())
        return QStringLiteral("none");
    // "extradata_hash" is in the document because `probeArguments` asks for `-show_data_hash`;
    // without that option it would read "unknown" for each stream and differing codec setup data
    // would go unseen.
    const QStringList parts{
        signaturePart(stream, "codec_name", "null"),
        signaturePart(stream, "profile", "unknown"),
        signaturePart(stream, "sample_rate", "null"),
        signaturePart(stream, "channels", "null"),
        signaturePart(stream, "channel_layout", "null"),
        signaturePart(stream, "extradata_hash", "unknown"),
    };
    return parts.join(QLatin1Char('|'));
}

// `runId` is set from the moment the process has started until its verdict. `cancelled` outlives
// the run and is cleared by the next one.
struct FFmpegExecutor::State {
    std::optional<int> runId;
    bool cancelled = false;
};

FFmpegExecutor::FFmpegExecutor()
    : m_state(std::make_shared<State>())
{
}

FFmpegExecutor::~FFmpegExecutor() = default;

std::optional<int> FFmpegExecutor::runId() const
{
    return m_state->runId;
}

bool FFmpegExecutor::cancelled() const
{
    return m_state->cancelled;
}

const QStringList &FFmpegExecutor::fixedArguments()
{
    // `-y` overwrites an existing output, which ffmpeg would otherwise refuse as `-nostdin` leaves
    // it no way to ask. The whitelist keeps inputs, playlists included, from opening network
    // protocols.
    static const QStringList arguments{
        QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-nostdin"),
        QStringLiteral("-y"), QStringLiteral("-protocol_whitelist"), QStringLiteral("file,crypto,data"),
    };
    return arguments;
}

QStringList FFmpegExecutor::probeArguments(const QString &path)
{
    return {
        QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-hide_banner"), QStringLiteral("-print_format"),
        QStringLiteral("json"), QStringLiteral("-show_format"), QStringLiteral("-show_streams"),
        QStringLiteral("-show_data_hash"), QStringLiteral("sha256"), QStringLiteral("-protocol_whitelist"),
        QStringLiteral("file,crypto,data"), QStringLiteral("-i"), path,
    };
}

QCoro::Task<> FFmpegExecutor::run(QStringList arguments, double duration, Progress progress)
{
    // The run works on shared state, so an executor dropped during a run (a timed-out poster) is harmless.
    return runWith(m_state, std::move(arguments), duration, std::move(progress));
}

QCoro::Task<MediaProbe> FFmpegExecutor::probe(QString path)
{
    const QStringList arguments = probeArguments(path);
    std::optional<Json> document = co_await FFmpegProcesses::probe(arguments);
    if (!document)
        throw AppFailure(kNoProbe);
    co_return MediaProbe(std::move(*document));
}

QCoro::Task<> FFmpegExecutor::cancel()
{
    // Set before the id is looked up: while the process is still starting there is no id yet, and
    // `runWith` checks this flag once it has one.
    m_state->cancelled = true;
    if (m_state->runId)
        FFmpegProcesses::cancel(*m_state->runId);
    co_return;
}

// Static and with parameters taken by value, so the coroutine owns all it needs after its first
// suspension and never touches the executor.
QCoro::Task<> FFmpegExecutor::runWith(std::shared_ptr<State> state, QStringList arguments, double duration,
                                      Progress progress)
{
    // A cancel made before this point does not affect the new run.
    state->cancelled = false;
    const bool reports = duration > 0 && progress;
    QStringList full = fixedArguments();
    // Progress goes to stdout as key=value blocks; it is only asked for when somebody listens.
    if (reports)
        full << QStringLiteral("-progress") << QStringLiteral("pipe:1");
    full += arguments;

    Completion<void> verdict;
    // The order matters. Exit code 0 is a success even if a cancel came in too late to stop the
    // work. A killed process counts as a crash with -1 and is told from a real crash by the flag
    // alone, while 255 means cancelled even without the flag. A plain code 1 gives the general
    // failure with the number in its text.
    CompletionHandler onComplete = [state, verdict](RunOutcome outcome) mutable {
        if (outcome.kind == RunOutcome::Unreadable) {
            verdict.fail(AppFailure(kUnreadableResult));
        } else if (outcome.kind == RunOutcome::Exited && outcome.code == 0) {
            verdict.resolve();
        } else if (state->cancelled || outcome.code == 255) {
            verdict.fail(AppFailure(kCancelled));
        } else {
            verdict.fail(AppFailure(QStringLiteral("本地媒体处理失败（%1），原分集已保留。").arg(outcome.code)));
        }
    };
    StatisticsHandler onStatistics;
    if (reports) {
        onStatistics = [duration, progress](qint64 processedMs) {
            // With a duration of 120 s, 30000 ms gives 0.25; output running on to 125 s stays at
            // 1.
            progress(std::clamp(double(processedMs) / 1000.0 / duration, 0.0, 1.0));
        };
    }

    const int id = co_await FFmpegProcesses::start(full, std::move(onComplete), std::move(onStatistics));
    // There is room for one id, so a run must end before the next begins, or `cancel` would reach
    // only the later one.
    state->runId = id;
    // Catches up on a cancel that came while the process was starting.
    if (state->cancelled)
        FFmpegProcesses::cancel(id);
    try {
        co_await verdict;
    } catch (...) {
        state->runId.reset();
        throw;
    }
    state->runId.reset();
}

void verifyMediaDuration(const MediaProbe &probe, double expected)
{
    const double duration = probe.duration();
    // For 1400 s expected the tolerance is 28 s; for 60 s, 2 % would be 1.2 s, so the 2 s floor
    // applies. A difference of exactly the tolerance passes.
    if (probe.videoCodec().isEmpty() || !std::isfinite(duration) || duration <= 0
        || (expected > 0 && std::abs(duration - expected) > std::max(expected * 0.02, 2.0)))
        throw AppFailure(kBadDuration);
}

QString concatFileLine(const QString &path)
{
    // The concat list is read line by line, so a line break in a path would split the entry.
    if (path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r')))
        throw AppFailure(QStringLiteral("文件路径不能包含换行"));
    QString quoted = path;
    // Inside single quotes a quote cannot be escaped, so each one closes the string, adds an
    // escaped quote and opens it again: it's.mp4 becomes 'it'\''s.mp4'.
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QStringLiteral("file '") + quoted + QLatin1Char('\'');
}
