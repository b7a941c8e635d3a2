#pragma once

#include "playback/license_registry.h"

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
};
