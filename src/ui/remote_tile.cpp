#include "ui/remote_tile.h"

#include "ui/app_theme.h"
#include "ui/remote_focus.h"
#include "ui/window_textures.h"

#include <QCursor>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGVertexColorMaterial>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr int kFadeMs = 120;

QColor mix(const QColor &from, const QColor &to, qreal t)
{
    if (t >= 1)
        return to;
    const auto at = [t](float a, float b) { return a + (b - a) * float(t); };
    return QColor::fromRgbF(at(from.redF(), to.redF()), at(from.greenF(), to.greenF()), at(from.blueF(), to.blueF()),
                            at(from.alphaF(), to.alphaF()));
}

void setColor(QSGGeometry::ColoredPoint2D &vertex, QRgb premultiplied)
{
    vertex.r = uchar(qRed(premultiplied));
    vertex.g = uchar(qGreen(premultiplied));
    vertex.b = uchar(qBlue(premultiplied));
    vertex.a = uchar(qAlpha(premultiplied));
}

// The rings of vertices of a box, from the outside in: the outer edge's soft fringe, the ring's outer and inner
// edges and the fill's edge, each edge blended over one device pixel as the scene graph's own rectangles are.
struct BoxShape {
    static constexpr int kContours = 4;
    qreal radius = 0;
    int segments = 0;
    int points = 0;
    qreal insets[kContours] = {};

    BoxShape(qreal width, qreal height, qreal cornerRadius, qreal border, qreal pixel)
    {
        radius = std::clamp<qreal>(cornerRadius, 0, std::min(width, height) / 2);
        // Fine enough for the corners to match a RemoteFrame's.
        segments = std::clamp(int(std::ceil(radius * M_PI / 6)), 3, 18);
        points = 4 * (segments + 1);
        const qreal half = pixel / 2;
        // Whole pixels, as the scene graph's rectangles round theirs.
        const qreal ring = std::max<qreal>(1, std::round(border / pixel)) * pixel;
        const qreal at[kContours] = {-half, half, ring - half, ring + half};
        std::copy(std::begin(at), std::end(at), insets);
    }
    [[nodiscard]] int vertexCount() const { return kContours * points; }
};

// A rounded box of `width` x `height` with a ring of `border` inside its edge. Without `filled` the inside is
// left out: a resting tile's transparent fill would still be blended over its whole area.
void shapeBox(QSGGeometry *geometry, const BoxShape &shape, qreal width, qreal height, bool filled)
{
    const int points = shape.points;
    geometry->allocate(shape.vertexCount(),
                       (BoxShape::kContours - 1) * points * 6 + (filled ? (points - 2) * 3 : 0));
    QSGGeometry::ColoredPoint2D *v = geometry->vertexDataAsColoredPoint2D();
    for (int contour = 0; contour < BoxShape::kContours; ++contour) {
        const qreal d = shape.insets[contour];
        const qreal r = std::max<qreal>(0, shape.radius - d);
        // Clockwise from the top right corner, each corner a quarter turn.
        const QPointF centres[4] = {{width - d - r, d + r}, {width - d - r, height - d - r}, {d + r, height - d - r},
                                    {d + r, d + r}};
        for (int corner = 0; corner < 4; ++corner) {
            for (int i = 0; i <= shape.segments; ++i, ++v) {
                const qreal angle = (corner - 1 + qreal(i) / shape.segments) * M_PI / 2;
                v->x = float(centres[corner].x() + r * std::cos(angle));
                v->y = float(centres[corner].y() + r * std::sin(angle));
            }
        }
    }
    quint16 *index = geometry->indexDataAsUShort();
    for (int contour = 0; contour + 1 < BoxShape::kContours; ++contour) {
        const int outer = contour * points;
        const int inner = outer + points;
        for (int p = 0; p < points; ++p) {
            const int q = (p + 1) % points;
            for (const int corner : {outer + p, outer + q, inner + q, outer + p, inner + q, inner + p})
                *index++ = quint16(corner);
        }
    }
    // The innermost contour is convex: a fan from its first point fills it.
    const int fill = (BoxShape::kContours - 1) * points;
    for (int p = 1; filled && p + 1 < points; ++p) {
        *index++ = quint16(fill);
        *index++ = quint16(fill + p);
        *index++ = quint16(fill + p + 1);
    }
}

void colorBox(QSGGeometry *geometry, const BoxShape &shape, const QColor &fill, const QColor &border)
{
    const QRgb colors[BoxShape::kContours] = {0, qPremultiply(border.rgba()), qPremultiply(border.rgba()),
                                              qPremultiply(fill.rgba())};
    QSGGeometry::ColoredPoint2D *vertices = geometry->vertexDataAsColoredPoint2D();
    for (int i = 0; i < geometry->vertexCount(); ++i)
        setColor(vertices[i], colors[i / shape.points]);
}

// A settled box drawn once into an image: its four corners around one middle pixel, which the edges stretch. A
// tile draws it as a few quads of a texture that every tile in the same state shares, where the box's vertex
// geometry cost each tile a hundred triangles; a fading tile keeps the geometry.
struct BoxPatch {
    int key = 0;
    // The side of each corner's square, in device pixels; the image is 2 * corner + 1 square.
    int corner = 0;
    QImage image;
};

// The side of a patch's corner squares, in device pixels: the whole curve and ring, and a pixel of straight edge.
int patchCorner(qreal radius, int ring)
{
    return std::max(int(std::ceil(radius)), ring) + 1;
}

struct PatchKey {
    qreal radius = 0;
    int ring = 0;
    QRgb fill = 0;
    QRgb border = 0;

    bool operator==(const PatchKey &other) const
    {
        return radius == other.radius && ring == other.ring && fill == other.fill && border == other.border;
    }
};

size_t qHash(const PatchKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.radius, key.ring, key.fill, key.border);
}

const BoxPatch &boxPatch(qreal radius, int ring, const QColor &fill, const QColor &border)
{
    // Made during a window's synchronisation, and windows synchronise on render threads of their own.
    static QMutex lock;
    static QHash<PatchKey, std::shared_ptr<const BoxPatch>> patches;
    const PatchKey key{radius, ring, fill.rgba(), border.rgba()};
    QMutexLocker locker(&lock);
    auto found = patches.constFind(key);
    if (found == patches.constEnd()) {
        auto patch = std::make_shared<BoxPatch>();
        patch->key = WindowTextures::newKey();
        patch->corner = patchCorner(radius, ring);
        const int side = 2 * patch->corner + 1;
        patch->image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        patch->image.fill(Qt::transparent);
        QPainter painter(&patch->image);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath outer;
        outer.addRoundedRect(QRectF(0, 0, side, side), radius, radius);
        painter.fillPath(outer, border);
        // The inside replaces the ring's colour, blended by coverage along its edge as the geometry's is.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        QPainterPath inner;
        const qreal innerRadius = std::max<qreal>(0, radius - ring);
        inner.addRoundedRect(QRectF(ring, ring, side - 2 * ring, side - 2 * ring), innerRadius, innerRadius);
        painter.fillPath(inner, fill);
        found = patches.insert(key, std::move(patch));
    }
    return **found;
}

// The patch's quads over a `width` x `height` box, in item units at `ratio`. Without `filled` the edges cover
// only the ring and the middle is left out.
void shapePatch(QSGGeometryNode *node, QQuickWindow *window, const BoxPatch &patch, qreal width, qreal height,
                qreal ratio, int ring, bool filled)
{
    // On whole device pixels: a quad ending inside a pixel would leave it out, where a fractional edge is blended.
    width = std::round(width * ratio) / ratio;
    height = std::round(height * ratio) / ratio;
    const qreal side = patch.image.width();
    const qreal c = patch.corner;
    const qreal depth = filled ? c : ring;
    const qreal cu = c / ratio;
    const qreal du = depth / ratio;
    const qreal middle = c + 0.5;
    // The stretched edges and middle sample the middle pixel.
    const WindowTextures::Quad quads[] = {
        {{0, 0, cu, cu}, {0, 0, c, c}},
        {{width - cu, 0, cu, cu}, {c + 1, 0, c, c}},
        {{0, height - cu, cu, cu}, {0, c + 1, c, c}},
        {{width - cu, height - cu, cu, cu}, {c + 1, c + 1, c, c}},
        {{cu, 0, width - 2 * cu, du}, {middle, 0, 0, depth}},
        {{cu, height - du, width - 2 * cu, du}, {middle, side - depth, 0, depth}},
        {{0, cu, du, height - 2 * cu}, {0, middle, depth, 0}},
        {{width - du, cu, du, height - 2 * cu}, {side - depth, middle, depth, 0}},
        {{cu, cu, width - 2 * cu, height - 2 * cu}, {middle, middle, 0, 0}},
    };
    WindowTextures::setQuads(node, WindowTextures::texture(window, patch.key, patch.image), patch.image.size(), quads,
                             filled ? 9 : 8);
}

} // namespace

RemoteTile::RemoteTile(QQuickItem *parent) : QQuickItem(parent)
{
    setEnabled(false);
    setFlag(ItemHasContents);
}

void RemoteTile::setHasAction(bool hasAction)
{
    if (hasAction == m_hasAction)
        return;
    m_hasAction = hasAction;
    setEnabled(hasAction);
    setActiveFocusOnTab(hasAction);
    setAcceptedMouseButtons(hasAction ? Qt::LeftButton : Qt::NoButton);
    if (hasAction)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    Q_EMIT hasActionChanged();
}

void RemoteTile::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    updateMarks();
    Q_EMIT selectedChanged();
}

void RemoteTile::setOutlined(bool outlined)
{
    if (outlined == m_outlined)
        return;
    m_outlined = outlined;
    updateMarks();
    Q_EMIT outlinedChanged();
}

void RemoteTile::setRadius(qreal radius)
{
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    m_shapeChanged = true;
    update();
    Q_EMIT radiusChanged();
}

void RemoteTile::setBorderWidth(qreal width)
{
    if (qFuzzyCompare(width, m_borderWidth))
        return;
    m_borderWidth = width;
    m_shapeChanged = true;
    update();
    Q_EMIT borderWidthChanged();
}

void RemoteTile::setTheme(AppThemeData *theme)
{
    if (theme == m_theme)
        return;
    m_theme = theme;
    updateMarks();
    Q_EMIT themeChanged();
}

void RemoteTile::updateMarks()
{
    const bool focused = hasActiveFocus();
    const QColor fill = m_theme ? boxFill(focused) : QColor(Qt::transparent);
    const QColor border = m_theme ? boxBorder(focused) : QColor(Qt::transparent);
    if (fill == m_fill && border == m_border)
        return;
    if (isComponentComplete() && isVisible() && window()) {
        m_fromFill = shownFill();
        m_fromBorder = shownBorder();
        if (!m_fadeAnimation) {
            m_fadeAnimation = new QVariantAnimation(this);
            m_fadeAnimation->setDuration(kFadeMs);
            m_fadeAnimation->setStartValue(0.0);
            m_fadeAnimation->setEndValue(1.0);
            connect(m_fadeAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
                m_fade = value.toReal();
                m_colorsChanged = true;
                update();
            });
        }
        m_fade = 0;
        m_fadeAnimation->stop();
        m_fadeAnimation->start();
    } else {
        m_fade = 1;
        if (m_fadeAnimation)
            m_fadeAnimation->stop();
    }
    m_fill = fill;
    m_border = border;
    m_colorsChanged = true;
    update();
}

QColor RemoteTile::boxFill(bool focused) const
{
    return m_theme->targetFill(m_selected, focused, m_outlined);
}

QColor RemoteTile::boxBorder(bool focused) const
{
    return m_theme->targetBorder(m_selected, focused, m_outlined);
}

QColor RemoteTile::shownFill() const
{
    return mix(m_fromFill, m_fill, m_fade);
}

QColor RemoteTile::shownBorder() const
{
    return mix(m_fromBorder, m_border, m_fade);
}

void RemoteTile::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemActiveFocusHasChanged) {
        updateMarks();
    } else if (change == ItemDevicePixelRatioHasChanged) {
        m_shapeChanged = true;
        update();
        invalidateContent();
    } else if (change == ItemSceneChange) {
        invalidateContent();
    }
}

void RemoteTile::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        m_shapeChanged = true;
        update();
        invalidateContent();
    }
    // A view that reuses its tiles rebinds one, then moves it to its new place: a tile seen somewhere new shows
    // its state at once instead of fading from the state of the one it was.
    if (newGeometry.topLeft() != oldGeometry.topLeft() && m_fadeAnimation
        && m_fadeAnimation->state() == QAbstractAnimation::Running) {
        m_fadeAnimation->stop();
        m_fade = 1;
        m_colorsChanged = true;
        update();
    }
}

void RemoteTile::layoutContent(std::vector<GlyphRun> &)
{
}

void RemoteTile::invalidateContent()
{
    m_contentDirty = true;
    polish();
}

void RemoteTile::ensureContent()
{
    if (!m_contentDirty)
        return;
    m_contentDirty = false;
    m_runs.clear();
    layoutContent(m_runs);
    m_contentChanged = true;
}

void RemoteTile::updatePolish()
{
    ensureContent();
    if (m_contentChanged)
        update();
}

QSGNode *RemoteTile::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    QSGNode *root = old;
    if (!root) {
        root = new QSGNode;
        m_boxNode = nullptr;
        m_runNodes.clear();
        m_contentChanged = true;
    }
    // A node deleted here leaves its parent by itself; a new one is not in the tree yet.
    QSGGeometryNode *box = updateBoxNode(m_boxNode);
    if (box && !box->parent())
        root->prependChildNode(box);
    m_boxNode = box;
    if (m_contentChanged) {
        static const std::vector<GlyphStrip::Quad> none;
        m_runNodes.resize(std::max(m_runNodes.size(), m_runs.size()), nullptr);
        for (std::size_t i = 0; i < m_runNodes.size(); ++i) {
            const bool shown = i < m_runs.size();
            m_runNodes[i] = GlyphStrip::updateNode(root, m_runNodes[i], window(), shown ? m_runs[i].strip : nullptr,
                                                   shown ? m_runs[i].quads : none);
        }
        // Those past the runs are deleted now.
        m_runNodes.resize(m_runs.size());
        m_contentChanged = false;
    }
    return root;
}

QSGGeometryNode *RemoteTile::updateBoxNode(QSGGeometryNode *node)
{
    const QColor fill = shownFill();
    const QColor border = shownBorder();
    if (fill.alpha() == 0 && border.alpha() == 0) {
        delete node;
        return nullptr;
    }
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1;
    const BoxShape shape(width(), height(), m_radius, m_borderWidth, 1 / ratio);
    // Whole pixels, as BoxShape rounds its ring.
    const int ring = std::max(1, int(std::lround(m_borderWidth * ratio)));
    const int corner = patchCorner(shape.radius * ratio, ring);
    const bool patched = m_fade >= 1 && 2 * corner < width() * ratio && 2 * corner < height() * ratio;
    if (!node) {
        node = new QSGGeometryNode;
        node->setFlags(QSGNode::OwnsGeometry | QSGNode::OwnsMaterial);
    }
    // The node stays and takes the other kind's material and geometry: a node made anew could take the old one's
    // address and pass for it.
    if (!node->material() || patched != m_patched) {
        if (patched) {
            node->setMaterial(WindowTextures::newMaterial());
            node->setGeometry(WindowTextures::newGeometry());
        } else {
            node->setMaterial(new QSGVertexColorMaterial);
            auto *geometry = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), 0, 0,
                                             QSGGeometry::UnsignedShortType);
            geometry->setDrawingMode(QSGGeometry::DrawTriangles);
            node->setGeometry(geometry);
        }
        node->markDirty(QSGNode::DirtyMaterial);
        m_patched = patched;
        m_shapeChanged = true;
    }
    const bool filled = fill.alpha() > 0;
    if (patched) {
        if (m_shapeChanged || m_colorsChanged || filled != m_filled)
            shapePatch(node, window(), boxPatch(shape.radius * ratio, ring, fill, border), width(), height(), ratio,
                       ring, filled);
    } else {
        QSGGeometry *geometry = node->geometry();
        if (m_shapeChanged || filled != m_filled) {
            shapeBox(geometry, shape, width(), height(), filled);
            m_colorsChanged = true;
        }
        if (m_colorsChanged)
            colorBox(geometry, shape, fill, border);
        node->markDirty(QSGNode::DirtyGeometry);
    }
    m_filled = filled;
    m_shapeChanged = false;
    m_colorsChanged = false;
    return node;
}

void RemoteTile::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Space && !RemoteKeys::isActivate(event->key())) {
        event->ignore();
        return;
    }
    event->accept();
    if (!event->isAutoRepeat())
        Q_EMIT activated();
}

void RemoteTile::mousePressEvent(QMouseEvent *event)
{
    forceActiveFocus(Qt::MouseFocusReason);
    m_pressed = true;
    event->accept();
}

void RemoteTile::mouseReleaseEvent(QMouseEvent *event)
{
    const bool tapped = m_pressed && contains(event->position());
    m_pressed = false;
    event->accept();
    if (tapped)
        Q_EMIT activated();
}

void RemoteTile::mouseUngrabEvent()
{
    // A flick took the press over.
    m_pressed = false;
}

void RemoteTile::focusInEvent(QFocusEvent *event)
{
    QQuickItem::focusInEvent(event);
    Q_EMIT focusGained();
    RemoteFocus::revealAfterNextFrame(this);
}
