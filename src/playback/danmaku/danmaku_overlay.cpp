/*
 * Shows the controller's comments as text items that cross the picture. A rebuild derives the
 * layout, replans the flights when something they depend on changed, and hands over to a refresh,
 * which keeps one item for each flight under way and draws its text once into an image. From then
 * on the window's frame signal moves the items by elapsed time, and each frame asks for another
 * while one of them still runs. The refresh also schedules its own next call for the moment the
 * shown set changes, so playback ticks are not needed.
 */
#include "playback/danmaku/danmaku_overlay.h"

#include "playback/danmaku/danmaku_controller.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSGSimpleTextureNode>
#include <QSGTexture>
#include <QSet>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Room around the text for its shadow's offset and blur.
constexpr int kShadowMargin = 5;

// Three box passes each way, a near Gaussian: a box radius of 1 gives a spread of about 1.4 px, as a blur radius
// of 3 does.
void blurAlpha(QImage &image, int radius)
{
    const int w = image.width();
    const int h = image.height();
    // Holds a copy of the row or column being averaged, so values already written back do not feed
    // into their neighbours.
    std::vector<int> line(std::size_t(std::max(w, h)));
    const auto pass = [&](int count, int length, auto at) {
        for (int c = 0; c < count; ++c) {
            for (int i = 0; i < length; ++i)
                line[std::size_t(i)] = qAlpha(*at(c, i));
            int sum = 0;
            // Pixels beyond the edge count as transparent, while the divisor stays the full box
            // width, so the shadow fades out at the image's border.
            for (int i = -radius; i <= radius; ++i)
                sum += i >= 0 && i < length ? line[std::size_t(i)] : 0;
            for (int i = 0; i < length; ++i) {
                // Only the alpha is averaged and the colour is written as black, so this suits a
                // shadow and would lose any other colour.
                const int a = sum / (2 * radius + 1);
                *at(c, i) = qPremultiply(qRgba(0, 0, 0, a));
                const int out = i - radius;
                const int in = i + radius + 1;
                // Slides the box instead of summing it anew: with radius 1 at i = 2 the sum covers
                // 1 to 3, so 1 leaves and 4 enters. The cost per pixel does not grow with the
                // radius.
                sum += (in < length ? line[std::size_t(in)] : 0) - (out >= 0 ? line[std::size_t(out)] : 0);
            }
        }
    };
    for (int round = 0; round < 3; ++round) {
        pass(h, w, [&](int y, int x) { return reinterpret_cast<QRgb *>(image.scanLine(y)) + x; });
        pass(w, h, [&](int x, int y) { return reinterpret_cast<QRgb *>(image.scanLine(y)) + x; });
    }
}

// The text with its shadow, drawn once; afterwards the item only moves.
class DanmakuTextItem final : public QQuickItem
{
public:
    // Without this flag the scene graph does not call updatePaintNode.
    explicit DanmakuTextItem(QQuickItem *parent) : QQuickItem(parent) { setFlag(ItemHasContents); }

    void setImage(QImage image, QSizeF size)
    {
        m_image = std::move(image);
        // The texture can only be made in updatePaintNode, so this marks the image as waiting for
        // it.
        m_fresh = true;
        setSize(size);
        update();
    }

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override
    {
        auto *node = static_cast<QSGSimpleTextureNode *>(old);
        if (m_image.isNull()) {
            delete node;
            return nullptr;
        }
        if (!node) {
            node = new QSGSimpleTextureNode;
            // The node deletes its texture when it is replaced or the node goes, so nothing else
            // may keep or delete it.
            node->setOwnsTexture(true);
        }
        // Repaints that only follow a move or resize skip the upload and reuse the node's texture.
        if (m_fresh) {
            node->setTexture(window()->createTextureFromImage(m_image));
            m_fresh = false;
        }
        node->setRect(QRectF(QPointF(), size()));
        return node;
    }

private:
    QImage m_image;
    bool m_fresh = false;
};

} // namespace

// One comment under way: placed in its lane, its text moved by a linear animation against the playback clock.
class DanmakuMotionItem final : public QQuickItem
{
public:
    struct Inputs {
        DanmakuFlight flight;
        double overlayWidth = 0;
        qint64 positionMs = 0;
        bool moving = false;
        double rate = 1;
        int motionRevision = 0;
    };

    explicit DanmakuMotionItem(QQuickItem *parent) : QQuickItem(parent), m_text(new DanmakuTextItem(this)) {}

    void draw(const QImage &image, QSizeF size, const QString &key)
    {
        m_text->setObjectName(QStringLiteral("danmaku-motion-") + key);
        m_text->setImage(image, size);
    }

    // A plain position update leaves the running motion alone; a re-anchoring or a new layout restarts it.
    void setInputs(const Inputs &inputs)
    {
        // The position, rate and playing state are left out on purpose of this test: a change of
        // those takes effect only with a new motion revision. The lane is not needed either, since
        // the overlay sets the item's height on the picture itself.
        const bool same = m_inputs && m_inputs->motionRevision == inputs.motionRevision
                          && m_inputs->overlayWidth == inputs.overlayWidth
                          && m_inputs->flight.width == inputs.flight.width
                          && m_inputs->flight.item.timeMs == inputs.flight.item.timeMs;
        // Must come before sync, which reads the stored inputs.
        m_inputs = inputs;
        if (!same)
            sync();
    }

    [[nodiscard]] bool running() const { return m_running; }

    // One frame: the place the elapsed time gives. Measured on a monotonic clock rather than counted in frames,
    // so that a display that draws faster or slower than its nominal rate keeps the comments on time.
    void advance()
    {
        if (!m_running)
            return;
        // Both sides are in microseconds. A motion synced at progress 0.25 with 6 s left has t =
        // 0.5 after 3 s, which places it at 0.25 + 0.75 * 0.5 = 0.625.
        const double t = double(m_started.nsecsElapsed()) / 1e3 / double(m_remainingUs);
        // The last step still places the text at the end of its flight; only later frames are
        // skipped.
        if (t >= 1)
            m_running = false;
        place(m_from + (1 - m_from) * std::min(t, 1.0));
    }

private:
    void sync()
    {
        const DanmakuMotion motion = DanmakuMotion::at(m_inputs->flight.item.timeMs, m_inputs->positionMs,
                                                       m_inputs->rate);
        // Placed at once, whether moving or not, so a paused comment also stands where the
        // position puts it.
        place(motion.progress);
        m_running = m_inputs->moving && motion.progress < 1;
        m_from = motion.progress;
        m_remainingUs = motion.remainingUs;
        // Elapsed time counts from here, so it must restart together with the start progress and
        // the remaining time.
        m_started.start();
    }

    void place(double progress)
    {
        // The image begins one shadow margin left of the text, so it is shifted back for the text
        // itself to follow the planned path.
        m_text->setX(DanmakuMotion::left(m_inputs->overlayWidth, m_inputs->flight.width, progress) - kShadowMargin);
    }

    DanmakuTextItem *m_text;
    std::optional<Inputs> m_inputs;
    bool m_running = false;
    // The progress at the last sync, from which each frame interpolates to 1.
    double m_from = 0;
    qint64 m_remainingUs = 1;
    QElapsedTimer m_started;
};

DanmakuOverlay::DanmakuOverlay(QQuickItem *parent) : QQuickItem(parent), m_picture(new QQuickItem(this))
{
    m_picture->setObjectName(QStringLiteral("danmaku-picture"));
    // Flights start and end wholly outside the picture, so without clipping they would show in the
    // bars beside it.
    m_picture->setClip(true);
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
}

DanmakuOverlay::~DanmakuOverlay() = default;

void DanmakuOverlay::setController(DanmakuController *controller)
{
    if (m_controller == controller)
        return;
    // The former controller must not go on triggering rebuilds of this overlay.
    if (m_controller)
        disconnect(m_controller, nullptr, this, nullptr);
    m_controller = controller;
    if (controller)
        connect(controller, &DanmakuController::motionChanged, this, &DanmakuOverlay::rebuild);
    Q_EMIT controllerChanged();
    rebuild();
}

void DanmakuOverlay::setAspectRatio(double ratio)
{
    if (m_aspectRatio == ratio)
        return;
    m_aspectRatio = ratio;
    Q_EMIT aspectRatioChanged();
    rebuild();
}

void DanmakuOverlay::setTextScale(double scale)
{
    if (m_textScale == scale)
        return;
    m_textScale = scale;
    Q_EMIT textScaleChanged();
    rebuild();
}

void DanmakuOverlay::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A mere move needs nothing, as the children move along with their parent.
    if (newGeometry.size() != oldGeometry.size())
        rebuild();
}

QFont DanmakuOverlay::textFont() const
{
    QFont font = QGuiApplication::font();
    // A pixel size must be above 0, hence the lower bound. Measuring and painting both take their
    // font from here; if they differed, the planned widths would not fit the drawn texts.
    font.setPixelSize(std::max(1, int(std::lround(m_layout.fontSize * (m_textScale > 0 ? m_textScale : 1.0)))));
    font.setWeight(QFont::DemiBold);
    return font;
}

void DanmakuOverlay::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange && value.window != m_window)
        rebuild();
}

void DanmakuOverlay::watchWindow()
{
    // An item built with its parent meets its window before its own itemChange is called, so each rebuild looks.
    if (window() == m_window)
        return;
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    m_window = window();
    // The signal comes on the GUI thread before the scene graph is synchronised, so the places set
    // there show in the same frame.
    if (m_window)
        connect(m_window, &QQuickWindow::afterAnimating, this, &DanmakuOverlay::advance);
}

void DanmakuOverlay::advance()
{
    bool running = false;
    for (DanmakuMotionItem *motion : std::as_const(m_motions)) {
        motion->advance();
        // Read after advancing, since that step may have ended the motion.
        running = running || motion->running();
    }
    // Keeps the frames coming while a comment moves; once all stand still, the overlay stops
    // asking and the window can rest.
    if (running && m_window)
        m_window->update();
}

void DanmakuOverlay::clear()
{
    // Only the items go here. The plan and its key stay, so comments hidden and shown again with
    // an unchanged key are drawn from the plan already made.
    if (m_motions.isEmpty())
        return;
    for (DanmakuMotionItem *motion : std::as_const(m_motions))
        delete motion;
    m_motions.clear();
    Q_EMIT shownChanged();
}

void DanmakuOverlay::rebuild()
{
    watchWindow();
    m_layout = DanmakuLayout::of(size(), m_aspectRatio, m_textScale);
    m_picture->setPosition(m_layout.picture.topLeft());
    m_picture->setSize(m_layout.picture.size());
    DanmakuController *const controller = m_controller;
    // A refresh still pending belongs to the state before this rebuild; if the overlay is hidden
    // below, none may remain.
    m_nextShown.cancel();
    if (!controller || !controller->visible() || m_layout.lanes == 0) {
        clear();
        return;
    }
    const double width = m_layout.picture.width();
    const DanmakuPlanKey key{controller, controller->itemsRevision(), width, m_layout.lanes, m_layout.fontSize,
                             m_textScale};
    // Without a key yet, the layout counts as changed, so the first plan starts from no items.
    if (key != m_key) {
        // Only the comments changed (a new page): the texts under way stay, with their motion, where the new plan
        // flies them alike; a new layout draws every text anew.
        const bool sameLayout = m_key && m_key->controller == key.controller && m_key->width == key.width
                                && m_key->lanes == key.lanes && m_key->fontSize == key.fontSize
                                && m_key->textScale == key.textScale;
        QHash<QString, DanmakuFlight> previous;
        if (sameLayout) {
            // Taken from the old plan before it is replaced, and only for flights that have an
            // item, since only those can be kept.
            for (const DanmakuFlight &flight : std::as_const(m_flights)) {
                if (m_motions.contains(flight.item.id))
                    previous.insert(flight.item.id, flight);
            }
        }
        m_key = key;
        const QFontMetricsF metrics(textFont());
        m_flights = planDanmaku(controller->items(), [&metrics](const QString &text) {
            return metrics.horizontalAdvance(text);
        }, m_layout.lanes, width);
        ++m_planRevision;
        if (!sameLayout) {
            clear();
        } else {
            QSet<QString> alike;
            for (const DanmakuFlight &flight : std::as_const(m_flights)) {
                const auto held = previous.constFind(flight.item.id);
                // A new page may bring in an earlier comment that takes a lane and shifts those
                // after it. An item whose flight changed in this way is deleted here, and the
                // refresh draws it again if it is still under way.
                if (held != previous.cend() && held->lane == flight.lane && held->width == flight.width
                    && held->text == flight.text && held->item.timeMs == flight.item.timeMs)
                    alike.insert(flight.item.id);
            }
            bool dropped = false;
            for (auto it = m_motions.begin(); it != m_motions.end();) {
                if (alike.contains(it.key())) {
                    ++it;
                    continue;
                }
                delete it.value();
                it = m_motions.erase(it);
                dropped = true;
            }
            if (dropped)
                Q_EMIT shownChanged();
        }
    }
    // Runs even when the plan is unchanged, because a new anchor after a seek, pause or change of
    // rate has to reach the items.
    refreshShown();
}

void DanmakuOverlay::refreshShown()
{
    m_nextShown.cancel();
    DanmakuController *const controller = m_controller;
    // Checked again because the scheduled call comes here directly, without going through a
    // rebuild.
    if (!controller || !controller->visible() || m_layout.lanes == 0) {
        clear();
        return;
    }
    const double width = m_layout.picture.width();
    const QFont font = textFont();
    // The anchored clock is used, not the last reported position, which may lag behind when a
    // scheduled refresh runs.
    const qint64 position = controller->clockPositionMs();
    const QList<DanmakuFlight> shown = shownDanmaku(m_flights, position);
    QSet<QString> keep;
    for (const DanmakuFlight &flight : shown)
        keep.insert(flight.item.id);
    bool changed = false;
    for (auto it = m_motions.begin(); it != m_motions.end();) {
        if (keep.contains(it.key())) {
            ++it;
            continue;
        }
        delete it.value();
        it = m_motions.erase(it);
        changed = true;
    }

    const double scale = m_textScale > 0 ? m_textScale : 1.0;
    const double textHeight = m_layout.fontSize * scale * 1.2;
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    for (const DanmakuFlight &flight : shown) {
        // The lookup inserts a null entry for a new id, and the reference fills it in place. It
        // holds only until the next insertion into the hash, so nothing in this loop body may add
        // another.
        DanmakuMotionItem *&motion = m_motions[flight.item.id];
        if (!motion) {
            motion = new DanmakuMotionItem(m_picture);
            motion->setObjectName(QStringLiteral("danmaku-item-") + flight.item.id);
            const QSizeF box(flight.width + 2 * kShadowMargin, m_layout.lineHeight);
            // The size is in device pixels: a flight 100 wide has a box of 110, which at a ratio
            // of 1.5 makes 165 pixels. With the ratio set on the image, the painter still works in
            // logical units.
            QImage image(QSize(int(std::ceil(box.width() * dpr)), int(std::ceil(box.height() * dpr))),
                         QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(dpr);
            image.fill(Qt::transparent);
            const QRectF textRect(kShadowMargin, (m_layout.lineHeight - textHeight) / 2, flight.width, textHeight);
            {
                // The shadow gets an image of its own so that the blur does not touch the white
                // text, which is painted over it afterwards.
                QImage shadow(image.size(), QImage::Format_ARGB32_Premultiplied);
                shadow.setDevicePixelRatio(dpr);
                shadow.fill(Qt::transparent);
                QPainter painter(&shadow);
                painter.setFont(font);
                painter.setPen(Qt::black);
                painter.drawText(textRect.translated(1, 1), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                                 flight.text);
                // Painting has to be finished before the blur reads and writes the same pixels.
                painter.end();
                // The blur works on device pixels, so its radius grows with the ratio to look
                // equally wide: 1 at a ratio of 1, 2 at 2.
                blurAlpha(shadow, std::max(1, int(std::lround(dpr))));
                // This painter ends with the block, before the image is handed on and shared.
                QPainter onto(&image);
                onto.drawImage(QPointF(), shadow);
                onto.setFont(font);
                onto.setPen(Qt::white);
                onto.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, flight.text);
            }
            motion->draw(image, box, flight.item.id);
            changed = true;
        }
        // Only the lane's height is set here; the sideways motion belongs to the text item inside.
        motion->setPosition(QPointF(0, m_layout.laneTop(flight.lane)));
        motion->setSize(QSizeF(flight.width, m_layout.lineHeight));
        motion->setInputs({flight, width, position, controller->moving(), controller->rate(),
                           controller->motionRevision()});
    }
    // Starts the chain of frames: in a still scene no frame would come, and the items would never
    // be advanced.
    if (m_window)
        m_window->update();
    if (changed)
        Q_EMIT shownChanged();

    // While the clock runs, the set changes when the next comment is due or the first under way ends its flight.
    if (!controller->moving())
        return;
    qint64 next = std::numeric_limits<qint64>::max();
    // Comments due exactly at this position are already shown, so the search looks for strictly
    // later ones.
    const auto due = std::upper_bound(m_flights.cbegin(), m_flights.cend(), position,
                                      [](qint64 at, const DanmakuFlight &flight) { return at < flight.item.timeMs; });
    if (due != m_flights.cend())
        next = due->item.timeMs;
    // A flight is no longer shown at time + 8000, so this moment still lies ahead of the position
    // for each one in the set.
    for (const DanmakuFlight &flight : shown)
        next = std::min(next, flight.item.timeMs + DanmakuFlight::kFlightMs);
    if (next == std::numeric_limits<qint64>::max())
        return;
    const double rate = controller->rate() > 0 ? controller->rate() : 1.0;
    // Turns playback time into waiting time: 3000 ms ahead at rate 1.5 is a wait of 2000 ms.
    // Rounding up avoids waking just before the change, and the minimum of 1 keeps the wait above
    // zero.
    const qint64 waitMs = std::max<qint64>(1, qint64(std::ceil(double(next - position) / rate)));
    m_nextShown = ScheduledCall(waitMs, this, [this] { refreshShown(); });
}
