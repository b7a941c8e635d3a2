/*
 * Builds test media by running the ffmpeg command line tool. The two clip builders only put
 * together argument lists; one function runs the process and judges the result, taking the last
 * argument as the output file. A single clip goes to the path its caller gives. The named set goes
 * into a temporary folder that lives as long as the process, and its map of paths is built on the
 * first call and reused after that.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace test {

// Makes a media file with ffmpeg (found on PATH) from `arguments`, which end with the output path. True when
// ffmpeg succeeded and the file is not empty.
inline bool makeMedia(const QStringList &arguments)
{
    QProcess ffmpeg;
    // Errors from ffmpeg go to the test's own stderr, so a failed encode shows its reason in the
    // test log.
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.setStandardOutputFile(QProcess::nullDevice());
    // With -nostdin ffmpeg can't ask whether to replace an existing file, so -y has to answer for
    // it.
    const QStringList fixed{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                            QStringLiteral("-nostdin"), QStringLiteral("-y")};
    ffmpeg.start(QStringLiteral("ffmpeg"), fixed + arguments);
    // The wait gives false both when ffmpeg could not start and when it ran past 60 s. The exit
    // code means something only after a normal exit, so the status is tested first.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return false;
    // A missing file has size 0, so it counts as a failure too. The empty check keeps last() off
    // an empty list.
    return !arguments.isEmpty() && QFileInfo(arguments.last()).size() > 0;
}

// A test picture of `seconds`, H.264 in an mp4, with a tone unless `silent`.
inline bool makeClip(const QString &path, double seconds, bool silent = false)
{
    const QString length = QString::number(seconds);
    QStringList arguments{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("testsrc=size=320x240:rate=25:duration=") + length};
    // Both inputs have to come before the output options: -c:a stands after the last -i, so it
    // applies to the output file.
    if (!silent)
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("sine=duration=") + length << QStringLiteral("-c:a") << QStringLiteral("aac");
    // Without yuv420p, x264 would keep the full chroma of the RGB test source, which many decoders
    // refuse. The path goes last because makeMedia checks the last argument.
    arguments << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
              << QStringLiteral("ultrafast") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << path;
    return makeMedia(arguments);
}

// Small clips that differ in one property each, made once per process (at most 160x288 and 2 s): "h264" (with
// AAC, the common kind), "h264-small" (90x160), "hevc", "hevc-hdr" (PQ transfer), "vp9", "ac3", "flac", "flac-mono",
// "opus", "opus-mono", "no-audio", "no-video", "x264-baseline" and "x264-high" (Matroska, alike but for their
// extradata),
// and "flipped" (a copy of "h264" with bytes flipped mid-file). A name maps to its path; empty when ffmpeg failed.
inline QHash<QString, QString> mergeFixtures()
{
    static QTemporaryDir folder;
    // Runs once, on the first call; a recipe that failed is not tried again in this process.
    static const QHash<QString, QString> made = [] {
        const auto video = [](const char *size) {
            return QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("testsrc2=size=%1:rate=25:duration=2").arg(QLatin1String(size))};
        };
        // The sine source is mono, so 2 channels means an upmix. -ac follows the input and applies
        // to the output only while no other -i comes after it, so the tone must stay the last
        // input.
        const auto tone = [](int channels) {
            return QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("sine=frequency=440:sample_rate=48000:duration=2"),
                               QStringLiteral("-ac"), QString::number(channels)};
        };
        const QStringList x264{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                               QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};
        // x265 prints its own log whatever ffmpeg's -loglevel says, hence log-level=error.
        const QStringList x265{QStringLiteral("-c:v"), QStringLiteral("libx265"), QStringLiteral("-preset"),
                               QStringLiteral("ultrafast"), QStringLiteral("-x265-params"),
                               QStringLiteral("log-level=error:pools=2:frame-threads=1"), QStringLiteral("-pix_fmt"),
                               QStringLiteral("yuv420p")};
        const auto audio = [](const char *codec) {
            return QStringList{QStringLiteral("-c:a"), QLatin1String(codec)};
        };
        // The extension picks the container and the base name becomes the key. "x264-baseline"
        // gets its profile from the ultrafast preset, which turns off the tools that need a higher
        // one.
        const QList<std::pair<QString, QStringList>> recipes{
            {QStringLiteral("h264.mp4"), video("160x288") + tone(2) + x264 + audio("aac")},
            {QStringLiteral("h264-small.mp4"), video("90x160") + tone(2) + x264 + audio("aac")},
            {QStringLiteral("hevc.mp4"), video("160x288") + tone(2) + x265 + audio("aac")},
            {QStringLiteral("hevc-hdr.mkv"), video("160x288") + tone(2) + x265 + audio("aac")
                 + QStringList{QStringLiteral("-color_trc"), QStringLiteral("smpte2084"), QStringLiteral("-color_primaries"),
                               QStringLiteral("bt2020"), QStringLiteral("-colorspace"), QStringLiteral("bt2020nc")}},
            {QStringLiteral("vp9.mkv"), video("160x288") + tone(2)
                 + QStringList{QStringLiteral("-c:v"), QStringLiteral("libvpx-vp9"), QStringLiteral("-deadline"),
                               QStringLiteral("realtime"), QStringLiteral("-cpu-used"), QStringLiteral("8")} + audio("libopus")},
            {QStringLiteral("ac3.mp4"), video("160x288") + tone(2) + x264 + audio("ac3")},
            {QStringLiteral("flac.mkv"), video("160x288") + tone(2) + x264 + audio("flac")},
            {QStringLiteral("flac-mono.mkv"), video("160x288") + tone(1) + x264 + audio("flac")},
            {QStringLiteral("opus.mkv"), video("160x288") + tone(2) + x264 + audio("libopus")},
            {QStringLiteral("opus-mono.mkv"), video("160x288") + tone(1) + x264 + audio("libopus")},
            {QStringLiteral("no-audio.mp4"), video("160x288") + x264},
            {QStringLiteral("no-video.m4a"), tone(2) + audio("aac")},
            {QStringLiteral("x264-baseline.mkv"), video("160x288") + tone(2) + x264 + audio("flac")},
            {QStringLiteral("x264-high.mkv"), video("160x288") + tone(2) + audio("flac")
                 + QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                               QStringLiteral("veryfast"), QStringLiteral("-profile:v"), QStringLiteral("high"),
                               QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")}},
        };
        QHash<QString, QString> paths;
        for (const auto &[file, arguments] : recipes) {
            const QString path = folder.filePath(file);
            // "h264-small.mp4" is stored under "h264-small". A failed recipe keeps its key with an
            // empty path.
            paths.insert(QFileInfo(file).completeBaseName(), makeMedia(arguments + QStringList{path}) ? path : QString());
        }
        const QString flipped = folder.filePath(QStringLiteral("flipped.mp4"));
        // If "h264" failed, the path is empty, the open fails and "flipped" gets no key; value()
        // still gives an empty string for it.
        QFile source(paths.value(QStringLiteral("h264")));
        if (source.open(QIODevice::ReadOnly)) {
            QByteArray bytes = source.readAll();
            // Inverts up to 4096 bytes from the middle: a file of 100000 bytes changes from 50000
            // to 54095. Below 8192 bytes the second bound stops at the end. The length stays the
            // same.
            for (qsizetype i = bytes.size() / 2; i < bytes.size() / 2 + 4096 && i < bytes.size(); ++i)
                bytes[i] = char(~bytes.at(i));
            QFile target(flipped);
            if (target.open(QIODevice::WriteOnly) && target.write(bytes) == bytes.size())
                paths.insert(QStringLiteral("flipped"), flipped);
        }
        return paths;
    }();
    return made;
}

} // namespace test
