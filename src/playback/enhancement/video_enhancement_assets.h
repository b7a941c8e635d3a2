#pragma once

#include "ui/license_registry.h"

#include <QCoroTask>
#include <QString>

// The picture-enhancement shaders and their licences, bundled under "assets/video_enhancement".
class VideoEnhancementAssets
{
public:
    // The folder the assets are read from: the bundled one unless a test points elsewhere.
    [[nodiscard]] static QString root();
    static void setRoot(QString root);

    // Adds the shader licences to the registry: RAVU and FSRCNNX under LGPL-3.0 with GPL-3.0, Anime4K under
    // its own licence. The texts are read when the list is read, not here.
    static void registerLicenses(LicenseRegistry &registry = LicenseRegistry::instance());

    // The bytes of one asset; FormatError when it cannot be read.
    [[nodiscard]] static QByteArray load(const QString &name);

    // The path of a verified copy of the shader `name`, for libmpv, which loads shaders only from files: the
    // installed "<sha256>-<name>" under "video_enhancement/v1" of the application-support directory when it
    // matches the manifest, else a fresh copy of the bundled file. Calls for one name while its preparation
    // runs share it. FormatError "增强资源名称无效", "增强资源清单无效" or "增强资源校验失败"; the reading and
    // writing run on a thread of their own.
    [[nodiscard]] static QCoro::Task<QString> prepare(QString name);
    // Where prepare installs its copies.
    [[nodiscard]] static QString installFolder();
    // Copies prepare has written in this process.
    [[nodiscard]] static int copiesWritten();
};
