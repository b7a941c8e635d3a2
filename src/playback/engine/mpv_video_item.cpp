#include "playback/engine/mpv_video_item.h"

#include "core/async.h"
#include "core/completion.h"
#include "core/main_thread.h"

#include <mpv/client.h>
#include <mpv/render_gl.h>

#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QQuickOpenGLUtils>
#include <QElapsedTimer>
#include <QQuickWindow>
#include <QRunnable>
#include <QSGSimpleTextureNode>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

struct MpvVideoItem::FrameRelay {
    std::mutex mutex;
    MpvVideoItem *item = nullptr;
    // Render thread only: the renderer's context, and what libmpv's updates outside a frame asked for.
    mpv_render_context *context = nullptr;
    uint64_t carried = 0;
    // Reads waiting for the renderer's answers.
    std::atomic_int reads = 0;
    // When the UI thread last asked for a frame's synchronisation (steady nanoseconds; 0 once it has come): the
    // service steps aside for it, so that the UI thread is never held waiting for a read.
    std::atomic<qint64> syncWantedAt = 0;
};

namespace {

void *procAddress(void *, const char *name)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void *>(context->getProcAddress(name)) : nullptr;
}

// Called on libmpv's threads when a new frame is due.
void frameDue(void *data)
{
    auto *relay = static_cast<MpvVideoItem::FrameRelay *>(data);
    const std::lock_guard lock(relay->mutex);
    if (relay->item)
        QMetaObject::invokeMethod(relay->item, &QQuickItem::update, Qt::QueuedConnection);
}

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// On the render thread, outside any frame: answers libmpv's requests to the renderer while reads wait for them,
// until the UI thread wants a frame; the frame's synchronisation schedules it again. A frame due meanwhile is
// carried to the next render.
class RendererService final : public QRunnable
{
public:
    explicit RendererService(std::shared_ptr<MpvVideoItem::FrameRelay> relay) : m_relay(std::move(relay)) {}

    void run() override
    {
        // Long enough for a core busy with something else; a read still waiting after it is left to the frames.
        constexpr qint64 kLimitMs = 5000;
        // A wish for a frame that never came (a synchronisation given up) no longer holds the service back.
        constexpr qint64 kStaleWishNs = 200'000'000;
        QElapsedTimer waited;
        waited.start();
        while (m_relay->reads.load() > 0 && m_relay->context && waited.elapsed() < kLimitMs) {
            const qint64 wanted = m_relay->syncWantedAt.load();
            if (wanted != 0 && steadyNs() - wanted < kStaleWishNs)
                return;
            m_relay->carried |= mpv_render_context_update(m_relay->context);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    std::shared_ptr<MpvVideoItem::FrameRelay> m_relay;
};

} // namespace

// Lives on the render thread and owns the render context there; holds the core so that the core outlives the
// context, as libmpv requires.
class MpvVideoRenderer : public QQuickFramebufferObject::Renderer
{
public:
    ~MpvVideoRenderer() override { release(); }

    void synchronize(QQuickFramebufferObject *item) override
    {
        // The UI thread is blocked here, so the item and its player can be read.
        auto *video = static_cast<MpvVideoItem *>(item);
        MpvPlayer *player = video->m_player;
        std::shared_ptr<mpv_handle> core = video->drawnCore();
        m_relay = video->m_relay;
        m_video = video;
        m_wanted = video->wantedSize();
        if (framebufferObject() && framebufferObject()->size() != m_wanted)
            invalidateFramebufferObject();
        if (core == m_core)
            return;
        release();
        m_core = std::move(core);
        m_player = player;
    }

    QOpenGLFramebufferObject *createFramebufferObject(const QSize &size) override
    {
        m_fresh = true;
        return new QOpenGLFramebufferObject(m_wanted.isEmpty() ? size : m_wanted);
    }

    void render() override
    {
        QOpenGLFramebufferObject *target = framebufferObject();
        if (m_core && !m_context)
            create();
        if (!m_context) {
            // Nothing to show: a black frame rather than whatever the texture held.
            QOpenGLContext::currentContext()->functions()->glClearColor(0, 0, 0, 1);
            QOpenGLContext::currentContext()->functions()->glClear(GL_COLOR_BUFFER_BIT);
            reportRendered(std::nullopt);
            return;
        }
        // With advanced control libmpv's requests to the renderer are served here, on every update; a frame is
        // drawn only when one is due or the framebuffer is new (a paused picture at a new size).
        const uint64_t flags = mpv_render_context_update(m_context) | std::exchange(m_relay->carried, 0);
        if (!(flags & MPV_RENDER_UPDATE_FRAME) && !m_fresh)
            return;
        m_fresh = false;
        QQuickOpenGLUtils::resetOpenGLState();
        mpv_opengl_fbo fbo{int(target->handle()), target->width(), target->height(), 0};
        int flip = 0;
        // The scene graph paces the frames; waiting here for the frame's display time only delays the window.
        int block = 0;
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
            {MPV_RENDER_PARAM_FLIP_Y, &flip},
            {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        mpv_render_context_render(m_context, params);
        QQuickOpenGLUtils::resetOpenGLState();
        reportRendered(target->size());
    }

private:
    void create()
    {
        mpv_opengl_init_params gl{&procAddress, nullptr};
        char api[] = MPV_RENDER_API_TYPE_OPENGL;
        // Without it libmpv answers "vo-passes" and the other renderer statistics as unavailable.
        int advanced = 1;
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_API_TYPE, api},
            {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
            {MPV_RENDER_PARAM_ADVANCED_CONTROL, &advanced},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        if (mpv_render_context_create(&m_context, m_core.get(), params) < 0) {
            m_context = nullptr;
            qWarning("libmpv could not create its OpenGL renderer");
            return;
        }
        mpv_render_context_set_update_callback(m_context, &frameDue, m_relay.get());
        m_relay->context = m_context;
        m_fresh = true;
        report(true);
    }

    // Frees the context (GL current, on this thread), then hands the core back to the UI thread.
    void release()
    {
        if (m_context) {
            if (m_relay)
                m_relay->context = nullptr;
            mpv_render_context_set_update_callback(m_context, nullptr, nullptr);
            mpv_render_context_free(m_context);
            m_context = nullptr;
            report(false);
            reportRendered(std::nullopt);
        }
        if (m_core)
            postToMainThread([core = std::move(m_core)] {});
        m_core.reset();
    }

    void report(bool ready)
    {
        postToMainThread([player = m_player, core = m_core.get(), ready] {
            if (player)
                player->setVideoOutputReady(core, ready);
        });
    }

    void reportRendered(std::optional<QSize> size)
    {
        if (size == m_reported)
            return;
        m_reported = size;
        postToMainThread([video = m_video, size] {
            if (video)
                video->setRendered(size);
        });
    }

    std::shared_ptr<mpv_handle> m_core;
    std::shared_ptr<MpvVideoItem::FrameRelay> m_relay;
    QPointer<MpvPlayer> m_player;
    QPointer<MpvVideoItem> m_video;
    mpv_render_context *m_context = nullptr;
    QSize m_wanted;
    bool m_fresh = true;
    std::optional<QSize> m_reported;
};

MpvVideoItem::MpvVideoItem(QQuickItem *parent)
    : QQuickFramebufferObject(parent), m_relay(std::make_shared<FrameRelay>())
{
    m_relay->item = this;
    // The renderer picks the framebuffer's size itself.
    setTextureFollowsItemSize(false);
    installMainThreadReceiver();
}

MpvVideoItem::~MpvVideoItem()
{
    for (const QMetaObject::Connection &connection : m_frameWatch)
        QObject::disconnect(connection);
    const std::lock_guard lock(m_relay->mutex);
    m_relay->item = nullptr;
}

void MpvVideoItem::setPlayer(MpvPlayer *player)
{
    if (m_player == player)
        return;
    if (player && !player->options().videoOutput)
        qWarning("MpvVideoItem: the player was created without a video output");
    if (m_player) {
        disconnect(m_player, &MpvPlayer::released, this, &QQuickItem::update);
        disconnect(m_player, &Player::videoParamsChanged, this, &QQuickItem::update);
    }
    if (m_player && m_player->m_videoItem == this)
        m_player->m_videoItem = nullptr;
    m_player = player;
    // The renderer lets go of a released core at its next synchronisation, and follows the picture's size.
    if (player) {
        player->m_videoItem = this;
        connect(player, &MpvPlayer::released, this, &QQuickItem::update);
        connect(player, &Player::videoParamsChanged, this, &QQuickItem::update);
    }
    update();
    Q_EMIT playerChanged();
}

QQuickFramebufferObject::Renderer *MpvVideoItem::createRenderer() const
{
    return new MpvVideoRenderer();
}

std::shared_ptr<mpv_handle> MpvVideoItem::drawnCore() const
{
    return m_player && m_player->options().videoOutput ? m_player->sharedHandle() : std::shared_ptr<mpv_handle>();
}

QSize MpvVideoItem::wantedSize() const
{
    if (m_renderSize)
        return *m_renderSize;
    if (m_player) {
        if (const std::optional<QSize> display = videoDisplaySize(m_player->videoParams()))
            return *display;
    }
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    return QSize(std::max(1, qRound(width() * ratio)), std::max(1, qRound(height() * ratio)));
}

void MpvVideoItem::setRenderSize(std::optional<QSize> size)
{
    if (size && (size->width() < 1 || size->height() < 1))
        size.reset();
    if (size == m_renderSize)
        return;
    m_renderSize = size;
    update();
}

void MpvVideoItem::setRendered(std::optional<QSize> size)
{
    if (size == m_renderedSize)
        return;
    m_renderedSize = size;
    Q_EMIT renderedSizeChanged();
}

QCoro::Task<QVariant> MpvVideoItem::readThroughRenderer(std::function<QVariant()> read)
{
    watchFrames();
    ++m_relay->reads;
    // Started first: under the basic render loop the service runs at once, on this thread.
    QCoro::Task<QVariant> reading = onOwnThread([read = std::move(read), relay = m_relay] {
        struct Finished {
            MpvVideoItem::FrameRelay &relay;
            ~Finished() { --relay.reads; }
        } finished{*relay};
        return read();
    });
    if (QQuickWindow *shown = window())
        shown->scheduleRenderJob(new RendererService(m_relay), QQuickWindow::NoStage);
    co_return co_await std::move(reading);
}

void MpvVideoItem::watchFrames()
{
    QQuickWindow *shown = window();
    if (shown == m_watchedWindow)
        return;
    for (const QMetaObject::Connection &connection : m_frameWatch)
        QObject::disconnect(connection);
    m_frameWatch.clear();
    m_watchedWindow = shown;
    if (!shown)
        return;
    const std::shared_ptr<FrameRelay> relay = m_relay;
    // On the UI thread, just before it waits for the render thread.
    m_frameWatch.push_back(connect(
        shown, &QQuickWindow::afterAnimating, shown, [relay] { relay->syncWantedAt = steadyNs(); },
        Qt::DirectConnection));
    // On the render thread, with the UI thread parked: the service goes on after the frame.
    m_frameWatch.push_back(connect(
        shown, &QQuickWindow::afterSynchronizing, shown,
        [relay, shown] {
            relay->syncWantedAt = 0;
            if (relay->reads.load() > 0)
                shown->scheduleRenderJob(new RendererService(relay), QQuickWindow::NoStage);
        },
        Qt::DirectConnection));
}

QCoro::Task<> MpvVideoItem::surfaceReady()
{
    const QPointer<MpvVideoItem> self(this);
    while (true) {
        const QPointer<MpvPlayer> player = self ? self->m_player : nullptr;
        if (!player || player->disposed())
            throw PlayerError(QStringLiteral("video-output"), MPV_ERROR_UNINITIALIZED);
        if (player->videoOutputReady())
            co_return;
        // Whatever comes first: the output, the player's release, or the end of the player or the item.
        Completion<void> changed;
        const auto wake = [changed]() mutable { changed.resolve(); };
        const QMetaObject::Connection connections[] = {
            connect(player, &MpvPlayer::videoOutputReadyChanged, player, wake),
            connect(player, &MpvPlayer::released, player, wake),
            connect(player, &QObject::destroyed, player, wake),
            connect(this, &QObject::destroyed, player, wake),
            connect(this, &MpvVideoItem::playerChanged, player, wake),
        };
        co_await changed;
        for (const QMetaObject::Connection &connection : connections)
            QObject::disconnect(connection);
    }
}

QSGNode *MpvVideoItem::updatePaintNode(QSGNode *node, UpdatePaintNodeData *data)
{
    node = QQuickFramebufferObject::updatePaintNode(node, data);
    // A framebuffer of the picture's own shape, fitted into the item: one scaling, by the texture's bilinear
    // filter.
    if (auto *texture = dynamic_cast<QSGSimpleTextureNode *>(node)) {
        // Without a core the framebuffer only holds black, which the pane behind shows already: drawing it would
        // cost a full-size texture pass on every frame of the window.
        const QSizeF fitted = drawnCore() ? QSizeF(wantedSize()).scaled(size(), Qt::KeepAspectRatio) : QSizeF();
        texture->setRect(QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted));
        texture->setFiltering(QSGTexture::Linear);
    }
    return node;
}

void MpvVideoItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickFramebufferObject::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}
