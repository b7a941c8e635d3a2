#pragma once

#include "core/shared_completion.h"

#include <QCoroTask>
#include <QPointer>
#include <QSize>
#include <QSizeF>
#include <QVariantMap>

#include <memory>
#include <optional>

class QObject;

// The picture's display size from libmpv's "video-params" ("dw"/"dh", else the coded "w"/"h"), turned by
// "rotate"; none without a picture.
[[nodiscard]] std::optional<QSize> videoDisplaySize(const QVariantMap &params);

// A video output that renders at a requested pixel size: the video item, or a test's stand-in.
class VideoOutputSurface
{
public:
    virtual ~VideoOutputSurface() = default;

    // The object whose destruction ends the surface.
    [[nodiscard]] virtual QObject *surfaceObject() = 0;
    // Completes once the output can draw (its render context exists).
    virtual QCoro::Task<> surfaceReady() = 0;
    // Renders at this size; none: at the video's own display size.
    virtual void setRenderSize(std::optional<QSize> size) = 0;
    // The framebuffer last rendered; none before the first frame.
    [[nodiscard]] virtual std::optional<QSize> renderedSize() const = 0;
};

// Sets the enhancement's render size on a video output and reads back what it renders.
class VideoOutputSizeAdapter
{
public:
    explicit VideoOutputSizeAdapter(VideoOutputSurface *surface);

    // The same preparation on every call: completes when the output can draw.
    QCoro::Task<> initialize();
    // Rounded to whole pixels. A size already asked for is not asked again; none always is. Nothing once
    // closed or once the output is gone.
    QCoro::Task<> setTarget(std::optional<QSizeF> size);
    [[nodiscard]] std::optional<QSize> actualSize() const;
    // Waits for a pending preparation.
    QCoro::Task<> close();

private:
    [[nodiscard]] bool alive() const { return m_object != nullptr; }

    VideoOutputSurface *m_surface;
    QPointer<QObject> m_object;
    bool m_started = false;
    // Shared with the preparation, which may outlive the adapter.
    std::shared_ptr<SharedCompletion<void>> m_initialized = std::make_shared<SharedCompletion<void>>();
    std::optional<QSize> m_target;
    bool m_closed = false;
};
