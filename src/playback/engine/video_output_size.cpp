/*
 * Works out the size a picture is shown at, and passes requested render sizes on to a video
 * output. The adapter starts the output's preparation once and shares its outcome through one
 * completion, on which initialize(), setTarget() and close() all wait. The surface is a raw
 * pointer, so it is used only while the QPointer to its object is still set.
 */
#include "playback/engine/video_output_size.h"

#include "core/async.h"

#include <QObject>

#include <cmath>
#include <limits>
#include <utility>

namespace {

qint64 whole(const QVariantMap &params, const QString &key)
{
    return params.value(key).toLongLong();
}

int pixels(double side)
{
    if (!std::isfinite(side))
        return 0;
    return int(std::clamp(std::round(side), 0.0, double(std::numeric_limits<int>::max())));
}

} // namespace

std::optional<QSize> videoDisplaySize(const QVariantMap &params)
{
    const qint64 displayWidth = whole(params, QStringLiteral("dw"));
    const qint64 displayHeight = whole(params, QStringLiteral("dh"));
    // Each side falls back to the coded one by itself.
    qint64 width = displayWidth >= 1 ? displayWidth : whole(params, QStringLiteral("w"));
    qint64 height = displayHeight >= 1 ? displayHeight : whole(params, QStringLiteral("h"));
    if (width <= 0 || height <= 0 || width > std::numeric_limits<int>::max()
        || height > std::numeric_limits<int>::max())
        return std::nullopt;
    const qint64 rotation = whole(params, QStringLiteral("rotate"));
    // The added 180 makes negative angles positive: -90 gives (-90 + 180) % 180 = 90 and swaps the
    // sides, as 90 and 270 do.
    if (((rotation % 180) + 180) % 180 == 90)
        std::swap(width, height);
    return QSize(int(width), int(height));
}

VideoOutputSizeAdapter::VideoOutputSizeAdapter(VideoOutputSurface *surface)
    : m_surface(surface), m_object(surface ? surface->surfaceObject() : nullptr)
{
}

QCoro::Task<> VideoOutputSizeAdapter::initialize()
{
    if (!m_started) {
        // Set before the first wait, so a second call meanwhile joins this preparation.
        m_started = true;
        if (!alive()) {
            m_initialized->resolve();
        } else {
            fireAndForget(
                [](std::shared_ptr<SharedCompletion<void>> initialized, QCoro::Task<> ready) -> QCoro::Task<> {
                    try {
                        co_await std::move(ready);
                        initialized->resolve();
                    } catch (...) {
                        initialized->reject(std::current_exception());
                    }
                }(m_initialized, m_surface->surfaceReady()));
        }
    }
    const Completion<void> done = m_initialized->waiter();
    co_await done;
}

QCoro::Task<> VideoOutputSizeAdapter::setTarget(std::optional<QSizeF> size)
{
    co_await initialize();
    // Checked after the wait, during which either may have changed.
    if (m_closed || !alive())
        co_return;
    const std::optional<QSize> target =
        size ? std::optional<QSize>(QSize(pixels(size->width()), pixels(size->height()))) : std::nullopt;
    if (!target || target != m_target)
        m_surface->setRenderSize(target);
    m_target = target;
}

std::optional<QSize> VideoOutputSizeAdapter::actualSize() const
{
    return alive() ? m_surface->renderedSize() : std::nullopt;
}

QCoro::Task<> VideoOutputSizeAdapter::close()
{
    m_closed = true;
    if (m_started) {
        const Completion<void> done = m_initialized->waiter();
        try {
            co_await done;
        } catch (...) {
            // A preparation that failed has nothing left to wait for.
        }
    }
}
