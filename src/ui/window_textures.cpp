#include "ui/window_textures.h"

#include <QAtomicInt>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QQuickWindow>
#include <QSGTexture>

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
                Textures released = g_textures.take(window);
                QObject::disconnect(released.invalidated);
                qDeleteAll(released.byKey);
            },
            Qt::DirectConnection);
    }
    QSGTexture *&texture = textures->byKey[key];
    if (!texture)
        texture = window->createTextureFromImage(image);
    return texture;
}
