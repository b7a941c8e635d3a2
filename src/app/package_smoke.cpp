/*
 * Runs the packaging self-test as one chain of awaited steps, where a throw at any step skips the
 * rest and becomes the failure result. runPackageSmoke() checks the arguments, queues the chain
 * and enters the event loop; runThenQuit() passes the chain's code to exit(), which makes exec()
 * return it. The remuxed file links the steps: ffmpeg writes it, the probe measures it and the
 * player plays it.
 */
#include "app/package_smoke.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/completion.h"
#include "core/failures.h"
#include "core/json.h"
#include "core/native_repository.h"
#include "core/whole_file.h"
#include "media/ffmpeg_executor.h"
#include "playback/engine/mpv_player.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

constexpr double kSampleSeconds = 3;
constexpr qint64 kPlayedEnoughMs = 400;
constexpr qint64 kPlayerTimeoutMs = 20000;

QString workFilePath(const QString &resultPath)
{
    return QDir::toNativeSeparators(QFileInfo(resultPath).path()) + QDir::separator() + QStringLiteral("remuxed.mkv");
}

// Replaces the file with the compact JSON text, synced to disk.
bool writeResult(const QString &path, const Json &result)
{
    const std::string text = json::dump(result);
    return WholeFile::write(path, QByteArrayView(text.data(), qsizetype(text.size())));
}

// Plays the file until a position of 0.4 s is reported, for at most 20 s.
QCoro::Task<> playUntilStarted(MpvPlayer *player, QString path)
{
    Completion<void> played;
    // Connected before open(), so that a position reported during opening counts. A position of
    // 399 ms is ignored, 400 ms ends the wait.
    const QMetaObject::Connection watch =
        QObject::connect(player, &MpvPlayer::positionChanged, player, [played](qint64 position) mutable {
            if (position >= kPlayedEnoughMs)
                played.resolve();
        });
    // Set up before open(), so the time spent opening counts towards the 20 s.
    const ScheduledCall timeout(kPlayerTimeoutMs, player, [played]() mutable {
        played.fail(TimeoutError(QStringLiteral("播放器在 20 秒内没有开始播放")));
    });
    const MpvOpenOptions options;
    co_await player->open(path, options);
    co_await played;
    QObject::disconnect(watch);
}

QCoro::Task<int> packageSmoke(QString resultPath, QString samplePath)
{
    // Declared outside the try block, so that the failure path can end the player before it writes
    // the result.
    std::unique_ptr<MpvPlayer> player;
    QString error;
    try {
        NativeRepository repository;
        co_await repository.initialize();

        FFmpegExecutor ffmpeg;
        const MediaProbe sample = co_await ffmpeg.probe(samplePath);
        // The sample is measured before the remux and the output after it, so a wrong sample fails
        // here and is not taken for a bad remux.
        verifyMediaDuration(sample, kSampleSeconds);

        // Only the first video stream, copied as it is.
        const QString workPath = workFilePath(resultPath);
        const QStringList remux{QStringLiteral("-i"), samplePath, QStringLiteral("-map"), QStringLiteral("0:v:0"),
                                QStringLiteral("-c"), QStringLiteral("copy"), workPath};
        co_await ffmpeg.run(remux);
        const MediaProbe remuxed = co_await ffmpeg.probe(workPath);
        verifyMediaDuration(remuxed, kSampleSeconds);

        player = std::make_unique<MpvPlayer>();
        player->setAudioOutput(false);
        co_await playUntilStarted(player.get(), workPath);

        // The values can be constants: this line is reached only when each step above returned
        // without throwing.
        const Json success{{"ok", true}, {"nativeCore", true}, {"ffprobe", true}, {"remux", true}, {"player", true}};
        const bool written = writeResult(resultPath, success);
        player.reset();
        if (!written)
            std::fprintf(stderr, "package smoke: cannot write %s\n", qUtf8Printable(resultPath));
        // Passing every check is not enough: a result file that could not be written also gives 1.
        co_return written ? 0 : 1;
    } catch (...) {
        error = failureText(std::current_exception(), QStringLiteral("自检失败"));
    }
    player.reset();
    const Json failure{{"ok", false}, {"error", json::toStd(error)}};
    if (!writeResult(resultPath, failure))
        std::fprintf(stderr, "package smoke: cannot write %s: %s\n", qUtf8Printable(resultPath), qUtf8Printable(error));
    co_return 1;
}

QCoro::Task<> runThenQuit(QString resultPath, QString samplePath)
{
    const int code = co_await packageSmoke(resultPath, samplePath);
    QCoreApplication::exit(code);
}

} // namespace

int runPackageSmoke(const QStringList &arguments)
{
    // The count includes the switch itself at index 0, so the two paths are at 1 and 2.
    if (arguments.size() != 3)
        return 2;
    const QString resultPath = arguments.at(1);
    const QString samplePath = arguments.at(2);
    // Started once the loop runs, so that its exit() is not lost.
    QTimer::singleShot(0, QCoreApplication::instance(), [resultPath, samplePath] {
        // packageSmoke() turns failed checks into a code itself; this handler ends the loop for an
        // exception that still escapes, which would otherwise leave exec() running.
        fireAndForget(runThenQuit(resultPath, samplePath), [](const std::exception_ptr &) { QCoreApplication::exit(1); });
    });
    return QCoreApplication::exec();
}
