#pragma once

#include <QFileInfo>
#include <QProcess>
#include <QStringList>

namespace test {

// Makes a media file with ffmpeg (found on PATH) from `arguments`, which end with the output path. True when
// ffmpeg succeeded and the file is not empty.
inline bool makeMedia(const QStringList &arguments)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.setStandardOutputFile(QProcess::nullDevice());
    const QStringList fixed{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                            QStringLiteral("-nostdin"), QStringLiteral("-y")};
    ffmpeg.start(QStringLiteral("ffmpeg"), fixed + arguments);
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return false;
    return !arguments.isEmpty() && QFileInfo(arguments.last()).size() > 0;
}

// A test picture of `seconds`, H.264 in an mp4, with a tone unless `silent`.
inline bool makeClip(const QString &path, double seconds, bool silent = false)
{
    const QString length = QString::number(seconds);
    QStringList arguments{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("testsrc=size=320x240:rate=25:duration=") + length};
    if (!silent)
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("sine=duration=") + length << QStringLiteral("-c:a") << QStringLiteral("aac");
    arguments << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
              << QStringLiteral("ultrafast") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << path;
    return makeMedia(arguments);
}

} // namespace test
