#pragma once

#include <QRectF>
#include <QSize>

#include <cstddef>

class QImage;
class QQuickWindow;
class QSGGeometry;
class QSGGeometryNode;
class QSGMaterial;
class QSGTexture;

// Textures of images that many items share (glyph strips, box patches), one per image and window, made on the
// window's render thread at first use and released with its scene graph; and the quads that draw them.
namespace WindowTextures {

// A part of a shared image, in its pixels, and where it lands in an item, in item units. A source of no width
// or height samples the middle of its pixel, so that a stretched edge keeps its colour.
struct Quad {
    QRectF target;
    QRectF source;
};

// A key for a new shared image; any thread.
[[nodiscard]] int newKey();
// The texture of the image under `key` in `window`, made from `image` the first time; render thread only.
[[nodiscard]] QSGTexture *texture(QQuickWindow *window, int key, const QImage &image);

// A material and a geometry for a node drawing quads of a shared texture, smoothed and blended.
[[nodiscard]] QSGMaterial *newMaterial();
[[nodiscard]] QSGGeometry *newGeometry();
// Sets `node`, made with the two above, to draw `count` quads of an image of `size` from `texture`.
void setQuads(QSGGeometryNode *node, QSGTexture *texture, QSize size, const Quad *quads, std::size_t count);

} // namespace WindowTextures
