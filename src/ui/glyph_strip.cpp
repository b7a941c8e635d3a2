#include "ui/glyph_strip.h"

#include "ui/window_textures.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QSGGeometryNode>
#include <QSGTextureMaterial>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Room around each glyph's ink, in device pixels, so that smoothing never samples a neighbour.
constexpr int kPad = 2;

} // namespace

const GlyphStrip *GlyphStrip::of(const QFont &font, const QColor &color, qreal ratio, const QString &glyphs)
{
    // UI thread only, so the strips need no lock; they are few (a font per form and weight, a colour per theme).
    static QHash<QString, std::shared_ptr<const GlyphStrip>> strips;
    const QString key = font.key() + QLatin1Char('|') + QString::number(color.rgba(), 16) + QLatin1Char('|')
                        + QString::number(ratio) + QLatin1Char('|') + glyphs;
    auto found = strips.constFind(key);
    if (found == strips.constEnd()) {
        std::shared_ptr<const GlyphStrip> strip(new GlyphStrip(font, color, ratio, glyphs, WindowTextures::newKey()));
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
    return WindowTextures::texture(window, m_id, m_image);
}

void GlyphStrip::place(const QString &text, qreal x, qreal top, std::vector<Quad> &quads) const
{
    const qreal baseline = std::round((top + m_ascent) * m_ratio);
    qreal pen = x;
    for (const QChar character : text) {
        const Glyph *found = glyph(character);
        if (!found)
            continue;
        const qreal left = std::round(pen * m_ratio) - found->pen.x();
        quads.push_back({QRectF(left / m_ratio, (baseline - found->pen.y()) / m_ratio, found->cell.width() / m_ratio,
                                found->cell.height() / m_ratio),
                         found->cell});
        pen += found->advance;
    }
}

QSGGeometryNode *GlyphStrip::updateNode(QSGNode *parent, QSGGeometryNode *node, QQuickWindow *window,
                                        const GlyphStrip *strip, const std::vector<Quad> &quads)
{
    if (!strip || quads.empty()) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = new QSGGeometryNode;
        node->setFlags(QSGNode::OwnsGeometry | QSGNode::OwnsMaterial);
        auto *material = new QSGTextureMaterial;
        material->setFiltering(QSGTexture::Linear);
        material->setFlag(QSGMaterial::Blending);
        node->setMaterial(material);
        auto *geometry = new QSGGeometry(QSGGeometry::defaultAttributes_TexturedPoint2D(), 0, 0,
                                         QSGGeometry::UnsignedShortType);
        geometry->setDrawingMode(QSGGeometry::DrawTriangles);
        node->setGeometry(geometry);
        parent->appendChildNode(node);
    }
    QSGTexture *texture = strip->texture(window);
    static_cast<QSGTextureMaterial *>(node->material())->setTexture(texture);
    // The strip may share an atlas: its cells are mapped into the texture's part of it.
    const QRectF part = texture->normalizedTextureSubRect();
    const QSizeF image = strip->imageSize();
    QSGGeometry *geometry = node->geometry();
    geometry->allocate(int(quads.size()) * 4, int(quads.size()) * 6);
    QSGGeometry::TexturedPoint2D *vertex = geometry->vertexDataAsTexturedPoint2D();
    quint16 *index = geometry->indexDataAsUShort();
    for (std::size_t i = 0; i < quads.size(); ++i) {
        const QRectF &target = quads[i].target;
        const QRect &cell = quads[i].cell;
        const float u0 = float(part.x() + cell.left() / image.width() * part.width());
        const float u1 = float(part.x() + (cell.left() + cell.width()) / image.width() * part.width());
        const float v0 = float(part.y() + cell.top() / image.height() * part.height());
        const float v1 = float(part.y() + (cell.top() + cell.height()) / image.height() * part.height());
        vertex[0].set(float(target.left()), float(target.top()), u0, v0);
        vertex[1].set(float(target.right()), float(target.top()), u1, v0);
        vertex[2].set(float(target.left()), float(target.bottom()), u0, v1);
        vertex[3].set(float(target.right()), float(target.bottom()), u1, v1);
        const auto first = quint16(i * 4);
        for (const int corner : {0, 1, 2, 1, 3, 2})
            *index++ = quint16(first + corner);
        vertex += 4;
    }
    node->markDirty(QSGNode::DirtyGeometry | QSGNode::DirtyMaterial);
    return node;
}
