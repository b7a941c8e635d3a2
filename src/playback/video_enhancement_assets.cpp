/*
 * Reads named asset files whole from one process-wide root folder and offers the licence texts
 * among them to a registry. The path is built from the root at the moment of each read, so a
 * changed root affects later reads only.
 */
#include "playback/video_enhancement_assets.h"

#include "core/failures.h"

#include <QFile>

namespace {

QString &assetRoot()
{
    static QString root = QStringLiteral(":/assets/video_enhancement");
    return root;
}

QString text(const QString &name)
{
    return QString::fromUtf8(VideoEnhancementAssets::load(name));
}

} // namespace

QString VideoEnhancementAssets::root()
{
    return assetRoot();
}

void VideoEnhancementAssets::setRoot(QString root)
{
    assetRoot() = std::move(root);
}

QByteArray VideoEnhancementAssets::load(const QString &name)
{
    QFile file(root() + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        throw FormatError(QStringLiteral("无法读取增强资源 %1").arg(name));
    const QByteArray bytes = file.readAll();
    // A read that breaks off still returns the bytes it got, so the file's error state is what
    // tells a short result from a whole one.
    if (file.error() != QFileDevice::NoError)
        throw FormatError(QStringLiteral("无法读取增强资源 %1").arg(name));
    return bytes;
}

void VideoEnhancementAssets::registerLicenses(LicenseRegistry &registry)
{
    registry.addSource([] {
        return QList<LicenseEntry>{
            {{QStringLiteral("RAVU"), QStringLiteral("FSRCNNX")},
             text(QStringLiteral("LGPL-3.0.txt")) + QStringLiteral("\n\n") + text(QStringLiteral("GPL-3.0.txt"))},
            {{QStringLiteral("Anime4K")}, text(QStringLiteral("Anime4K-LICENSE.txt"))},
        };
    });
}
