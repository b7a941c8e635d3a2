#include "ui/glyph_strip.h"

#include <QFontMetricsF>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QQuickWindow>
#include <QSGTexture>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Room around each glyph's ink, in device pixels, so that smoothing never samples a neighbour.
constexpr int kPad = 2;

struct WindowTextures {
    QHash<int, QSGTexture *> byStrip;
    QMetaObject::Connection invalidated;
};

// Render threads differ per window, so the textures are kept per window under one lock.
QMutex g_texturesLock;
QHash<QQuickWindow *, WindowTextures> g_textures;

} // namespace

const GlyphStrip *GlyphStrip::of(const QFont &font, const QColor &color, qreal ratio, const QString &glyphs)
{
    // UI thread only, so the strips need no lock; they are few (a font per form and weight, a colour per theme).
    static QHash<QString, std::shared_ptr<const GlyphStrip>> strips;
    const QString key = font.key() + QLatin1Char('|') + QString::number(color.rgba(), 16) + QLatin1Char('|')
                        + QString::number(ratio) + QLatin1Char('|') + glyphs;
    auto found = strips.constFind(key);
    if (found == strips.constEnd()) {
        std::shared_ptr<const GlyphStrip> strip(new GlyphStrip(font, color, ratio, glyphs, int(strips.size()) + 1));
        found = strips.insert(key, std::move(strip));
    }
    return found->get();
}

GlyphStrip::GlyphStrip(const QFont &font, const QColor &color, qreal ratio, const QString &glyphs, int id)
    : m_id(id), m_ratio(ratio)
{
    const QFontMetricsF metrics(font);
    m_ascent = metrics.ascent();
    m_lineHeight = metrics.ascent() + metrics.descent();
    int width = 0;
    int height = 0;
    for (const QChar character : glyphs) {
        const qreal advance = metrics.horizontalAdvance(character);
        const QRectF ink = metrics.boundingRect(character);
        const int left = int(std::floor(std::min<qreal>(0, ink.left()) * ratio)) - kPad;
        const int right = int(std::ceil(std::max(advance, ink.right()) * ratio)) + kPad;
        const int top = int(std::floor(std::min(-metrics.ascent(), ink.top()) * ratio)) - kPad;
        const int bottom = int(std::ceil(std::max(metrics.descent(), ink.bottom()) * ratio)) + kPad;
        m_glyphs.push_back({character, QRect(width, 0, right - left, bottom - top), QPoint(-left, -top), advance});
        width += right - left;
        height = std::max(height, bottom - top);
    }
    m_image = QImage(std::max(1, width), std::max(1, height), QImage::Format_ARGB32_Premultiplied);
    m_image.fill(Qt::transparent);
    QPainter painter(&m_image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(color);
    QFont scaled = font;
    // Drawn at the device size, so that hinting fits the pixels the texture lands on.
    if (font.pixelSize() > 0)
        scaled.setPixelSize(std::max(1, int(std::lround(font.pixelSize() * ratio))));
    else
        scaled.setPointSizeF(font.pointSizeF() * ratio);
    painter.setFont(scaled);
    for (const Glyph &glyph : m_glyphs)
        painter.drawText(QPointF(glyph.cell.x() + glyph.pen.x(), glyph.cell.y() + glyph.pen.y()),
                         QString(glyph.character));
}

const GlyphStrip::Glyph *GlyphStrip::glyph(QChar character) const
{
    const auto found = std::find_if(m_glyphs.begin(), m_glyphs.end(),
                                    [character](const Glyph &glyph) { return glyph.character == character; });
    return found == m_glyphs.end() ? nullptr : &*found;
}

qreal GlyphStrip::advance(const QString &text) const
{
    qreal total = 0;
    for (const QChar character : text) {
        if (const Glyph *found = glyph(character))
            total += found->advance;
    }
    return total;
}

QSGTexture *GlyphStrip::texture(QQuickWindow *window) const
{
    QMutexLocker lock(&g_texturesLock);
    auto textures = g_textures.find(window);
    if (textures == g_textures.end()) {
        textures = g_textures.insert(window, {});
        // Emitted on the render thread with the graphics context current, also when the window goes away.
        textures->invalidated = QObject::connect(
            window, &QQuickWindow::sceneGraphInvalidated, window,
            [window] {
                QMutexLocker relock(&g_texturesLock);
                WindowTextures released = g_textures.take(window);
                QObject::disconnect(released.invalidated);
                qDeleteAll(released.byStrip);
            },
            Qt::DirectConnection);
    }
    QSGTexture *&texture = textures->byStrip[m_id];
    if (!texture)
        texture = window->createTextureFromImage(m_image);
    return texture;
}
