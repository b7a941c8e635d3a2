#pragma once

class QImage;
class QQuickWindow;
class QSGTexture;

// Textures of images that many items share (glyph strips, box patches), one per image and window, made on the
// window's render thread at first use and released with its scene graph.
namespace WindowTextures {

// A key for a new shared image; any thread.
[[nodiscard]] int newKey();
// The texture of the image under `key` in `window`, made from `image` the first time; render thread only.
[[nodiscard]] QSGTexture *texture(QQuickWindow *window, int key, const QImage &image);

} // namespace WindowTextures
