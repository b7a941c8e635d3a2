#include "playback/engine/media_engine.h"

#include <mpv/client.h>

#include <QString>

#include <memory>

namespace {

bool g_initialized = false;

QString unavailable(const QString &detail)
{
    return QStringLiteral("播放组件无法启动（%1），请使用完整安装包重新安装").arg(detail);
}

} // namespace

namespace MediaEngine {

void initialize()
{
    if (g_initialized)
        return;

    // The major number changes only when the client API breaks.
    const unsigned long loaded = mpv_client_api_version();
    if ((loaded >> 16) != (MPV_CLIENT_API_VERSION >> 16))
        throw MediaEngineError(unavailable(QStringLiteral("libmpv %1.%2").arg(loaded >> 16).arg(loaded & 0xffff)));

    // A throw-away core, started with nothing to show or play: it fails here rather than on the first episode
    // (mpv_create refuses, for one, unless numbers are formatted the C way).
    const std::unique_ptr<mpv_handle, decltype(&mpv_terminate_destroy)> core(mpv_create(), &mpv_terminate_destroy);
    if (!core)
        throw MediaEngineError(unavailable(QStringLiteral("mpv_create")));
    for (const auto &[name, value] : {std::pair{"config", "no"}, {"terminal", "no"}, {"vo", "null"}, {"ao", "null"},
                                      {"idle", "yes"}}) {
        const int result = mpv_set_option_string(core.get(), name, value);
        if (result < 0)
            throw MediaEngineError(unavailable(QString::fromUtf8(mpv_error_string(result))));
    }
    const int result = mpv_initialize(core.get());
    if (result < 0)
        throw MediaEngineError(unavailable(QString::fromUtf8(mpv_error_string(result))));
    g_initialized = true;
}

bool initialized()
{
    return g_initialized;
}

} // namespace MediaEngine
