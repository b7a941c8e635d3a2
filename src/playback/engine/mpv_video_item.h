#pragma once

#include "playback/engine/mpv_player.h"
#include "playback/engine/video_output_size.h"

#include <QCoroTask>
#include <QPointer>
#include <QVariant>
#include <QQuickFramebufferObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <vector>

class MpvVideoRenderer;

// Shows the picture of a player created with a video output, drawn by libmpv's OpenGL renderer into the item's
// framebuffer on the scene graph's render thread. The scene graph must be OpenGL; the player opens its files
// once the first render context exists.
// The framebuffer has the render size when one is set, else the picture's own display size (the item's size
// before a picture is known); the item shows it fitted into its rectangle, scaled once with bilinear filtering.
// libmpv runs with advanced control: its requests to the renderer ("vo-passes" among them) are answered on the
// render thread, so a read of those on the UI thread would wait for a frame only the UI thread can schedule.
class MpvVideoItem : public QQuickFramebufferObject, public VideoOutputSurface
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(MpvPlayer *player READ player WRITE setPlayer NOTIFY playerChanged)
    // The framebuffer last rendered; an invalid size before the first frame.
    Q_PROPERTY(QSize renderedSize READ renderedSizeValue NOTIFY renderedSizeChanged)

public:
    explicit MpvVideoItem(QQuickItem *parent = nullptr);
    ~MpvVideoItem() override;

    [[nodiscard]] MpvPlayer *player() const { return m_player; }
    void setPlayer(MpvPlayer *player);

    [[nodiscard]] Renderer *createRenderer() const override;

    QObject *surfaceObject() override { return this; }
    // Completes when the player's render context exists; fails when the player or the item goes first.
    QCoro::Task<> surfaceReady() override;
    void setRenderSize(std::optional<QSize> size) override;
    [[nodiscard]] std::optional<QSize> renderedSize() const override { return m_renderedSize; }
    [[nodiscard]] QSize renderedSizeValue() const { return m_renderedSize.value_or(QSize()); }

    // Runs `read`, a blocking libmpv call that the renderer answers ("vo-passes"), on a thread of its own while
    // the render thread serves libmpv's requests by itself. Otherwise the renderer answers only in a frame the
    // UI thread schedules, and a UI thread in any other libmpv call meanwhile waits for the core, which waits
    // for the renderer: the whole program would hang.
    QCoro::Task<QVariant> readThroughRenderer(std::function<QVariant()> read);

    // Between libmpv's frame callback and this item; emptied when the item goes.
    struct FrameRelay;

Q_SIGNALS:
    void playerChanged();
    void renderedSizeChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *node, UpdatePaintNodeData *data) override;
    // The framebuffer no longer follows the item, but the fitted rectangle (and, before a picture, the size) do.
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    friend class MpvVideoRenderer;

    // The framebuffer's size as the renderer should make it, in pixels.
    [[nodiscard]] QSize wantedSize() const;
    // The core the renderer draws from: none without a player, without video output or once released.
    [[nodiscard]] std::shared_ptr<mpv_handle> drawnCore() const;
    void setRendered(std::optional<QSize> size);

    QPointer<MpvPlayer> m_player;
    // Follows the frames of the window the item is in while reads wait for the renderer.
    void watchFrames();

    std::shared_ptr<FrameRelay> m_relay;
    QPointer<QQuickWindow> m_watchedWindow;
    std::vector<QMetaObject::Connection> m_frameWatch;
    std::optional<QSize> m_renderSize;
    std::optional<QSize> m_renderedSize;
};
