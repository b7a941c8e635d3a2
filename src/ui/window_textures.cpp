/*
 * Caches one texture per window and key, and builds the indexed triangles that draw parts of it.
 * texture() fills a window's entry at first use and ties its release to the scene graph's
 * invalidation; a later call starts a new entry. Nodes built from newMaterial() and newGeometry()
 * are then filled by setQuads(), which relies on the material type and index format chosen there.
 */
#include "ui/window_textures.h"

#include <QAtomicInt>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGTexture>
#include <QSGTextureMaterial>

namespace {

struct Textures {
    QHash<int, QSGTexture *> byKey;
    QMetaObject::Connection invalidated;
};

// Render threads differ per window, so the textures are kept per window under one lock.
QMutex g_lock;
QHash<QQuickWindow *, Textures> g_textures;
QAtomicInt g_lastKey;

} // namespace

int WindowTextures::newKey()
{
    // The old value is returned by the atomic add, so keys start at 1. Only uniqueness matters,
    // hence the relaxed order.
    return g_lastKey.fetchAndAddRelaxed(1) + 1;
}

QSGTexture *WindowTextures::texture(QQuickWindow *window, int key, const QImage &image)
{
    QMutexLocker lock(&g_lock);
    auto textures = g_textures.find(window);
    if (textures == g_textures.end()) {
        textures = g_textures.insert(window, {});
        // Emitted on the render thread with the graphics context current, also when the window goes away.
        textures->invalidated = QObject::connect(
            window, &QQuickWindow::sceneGraphInvalidated, window,
            [window] {
                QMutexLocker relock(&g_lock);
                // Taking the whole entry out makes the next texture() call connect again, so this
                // connection has to go too or they would pile up.
                Textures released = g_textures.take(window);
                QObject::disconnect(released.invalidated);
                qDeleteAll(released.byKey);
            },
            Qt::DirectConnection);
    }
    QSGTexture *&texture = textures->byKey[key];
    // The image is read only while the slot is null; a later call with the same key and another
    // image still gets the first texture.
    if (!texture)
        texture = window->createTextureFromImage(image);
    return texture;
}

QSGMaterial *WindowTextures::newMaterial()
{
    auto *material = new QSGTextureMaterial;
    material->setFiltering(QSGTexture::Linear);
    material->setFlag(QSGMaterial::Blending);
    return material;
}

QSGGeometry *WindowTextures::newGeometry()
{
    // The index type must match the quint16 values that setQuads() writes.
    auto *geometry =
        new QSGGeometry(QSGGeometry::defaultAttributes_TexturedPoint2D(), 0, 0, QSGGeometry::UnsignedShortType);
    geometry->setDrawingMode(QSGGeometry::DrawTriangles);
    return geometry;
}

void WindowTextures::setQuads(QSGGeometryNode *node, QSGTexture *texture, QSize size, const Quad *quads,
                              std::size_t count)
{
    // The cast holds only for a node whose material came from newMaterial().
    static_cast<QSGTextureMaterial *>(node->material())->setTexture(texture);
    // The texture may be a part of a larger one: the sources are mapped into that part.
    const QRectF part = texture->normalizedTextureSubRect();
    // With a part starting at 0.25 and 0.5 wide, x = 50 of a 100 pixel image maps to 0.25 + 0.5 *
    // 0.5 = 0.5. The size must not be zero.
    const auto u = [&](qreal x) { return float(part.x() + x / size.width() * part.width()); };
    const auto v = [&](qreal y) { return float(part.y() + y / size.height() * part.height()); };
    QSGGeometry *geometry = node->geometry();
    // Allocated before the data pointers are fetched, as it may replace the buffers. Sixteen-bit
    // indexes reach vertex 65535, so count may be at most 16384.
    geometry->allocate(int(count) * 4, int(count) * 6);
    QSGGeometry::TexturedPoint2D *vertex = geometry->vertexDataAsTexturedPoint2D();
    quint16 *index = geometry->indexDataAsUShort();
    for (std::size_t i = 0; i < count; ++i) {
        const QRectF &t = quads[i].target;
        const QRectF &s = quads[i].source;
        vertex[0].set(float(t.left()), float(t.top()), u(s.left()), v(s.top()));
        vertex[1].set(float(t.right()), float(t.top()), u(s.right()), v(s.top()));
        vertex[2].set(float(t.left()), float(t.bottom()), u(s.left()), v(s.bottom()));
        vertex[3].set(float(t.right()), float(t.bottom()), u(s.right()), v(s.bottom()));
        vertex += 4;
        // Two triangles share the diagonal from top right to bottom left; the second quad gets 4,
        // 5, 6, 5, 7, 6.
        for (const int corner : {0, 1, 2, 1, 3, 2})
            *index++ = quint16(i * 4 + corner);
    }
    // The renderer picks up the rewritten vertices and the new texture only once the node is
    // marked.
    node->markDirty(QSGNode::DirtyGeometry | QSGNode::DirtyMaterial);
}
