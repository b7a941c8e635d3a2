/*
 * Renders a small set of characters once into one image and then draws texts as textured quads cut
 * from it. of() finds or builds the strip for a font, colour, pixel ratio and character set;
 * advance() measures a text, place() turns it into quads, and updateNode() puts the quads into a
 * scene graph node. Metrics, advances and quad targets are in logical units, while cells, pens and
 * the image are in device pixels, with the ratio converting between them.
 */
#include "ui/glyph_strip.h"

#include "ui/window_textures.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QSGGeometryNode>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Room around each glyph's ink, in device pixels, so that smoothing never samples a neighbour.
constexpr int kPad = 2;

struct StripKey {
    QFont font;
    QRgb color = 0;
    qreal ratio = 1;
    QString glyphs;

    bool operator==(const StripKey &other) const
    {
        // The cheap comparisons come first and the font last. A field added to the key belongs
        // here and in qHash(), or different strips would be taken for one.
        return color == other.color && ratio == other.ratio && glyphs == other.glyphs && font == other.font;
    }
};

size_t qHash(const StripKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.font, key.color, key.ratio, key.glyphs);
}

} // namespace

const GlyphStrip *GlyphStrip::of(const QFont &font, const QColor &color, qreal ratio, const QString &glyphs)
{
    // Looked up for every tile laid out, so by a key that is compared, not formatted. UI thread only, so the
    // strips need no lock; they are few (a font per form and weight, a colour per theme).
    static QHash<StripKey, std::shared_ptr<const GlyphStrip>> strips;
    const StripKey key{font, color.rgba(), ratio, glyphs};
    auto found = strips.constFind(key);
    if (found == strips.constEnd()) {
        std::shared_ptr<const GlyphStrip> strip(new GlyphStrip(font, color, ratio, glyphs, WindowTextures::newKey()));
        found = strips.insert(key, std::move(strip));
    }
    // Entries are never removed and the table holds pointers, so a strip stays where it is when
    // the table grows, and callers may keep the address.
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
        // The cell covers both the advance box and the ink, which may reach beyond it. At ratio 2,
        // an advance of 11 with ink from -0.6 to 10 gives left = floor(-1.2) - 2 = -4 and right =
        // 22 + 2 = 24: a cell 28 wide with the pen 4 from its left edge.
        const int left = int(std::floor(std::min<qreal>(0, ink.left()) * ratio)) - kPad;
        const int right = int(std::ceil(std::max(advance, ink.right()) * ratio)) + kPad;
        const int top = int(std::floor(std::min(-metrics.ascent(), ink.top()) * ratio)) - kPad;
        const int bottom = int(std::ceil(std::max(metrics.descent(), ink.bottom()) * ratio)) + kPad;
        m_glyphs.push_back({character, QRect(width, 0, right - left, bottom - top), QPoint(-left, -top), advance});
        width += right - left;
        height = std::max(height, bottom - top);
    }
    // At least one pixel each way, since an empty character set would give a null image that
    // cannot be painted on.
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
    // The pen offset puts the glyph's origin inside its cell, so ink left of the origin or above
    // the baseline stays within the cell.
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

// Sums single advances without kerning, just as place() moves its pen, so measured and drawn
// widths agree. Characters the strip lacks count nothing in both.
qreal GlyphStrip::advance(const QString &text) const
{
    qreal total = 0;
    for (const QChar character : text) {
        if (const Glyph *found = glyph(character))
            total += found->advance;
    }
    return total;
}

void GlyphStrip::place(const QString &text, qreal x, qreal top, std::vector<Quad> &quads) const
{
    // The baseline is rounded to a device pixel once for the whole text, so that its glyphs stand
    // on one line.
    const qreal baseline = std::round((top + m_ascent) * m_ratio);
    qreal pen = x;
    for (const QChar character : text) {
        const Glyph *found = glyph(character);
        if (!found)
            continue;
        // Each glyph is rounded on its own while the pen keeps its fraction, so errors do not add
        // up. At ratio 1 with advances of 7.4, origins at 0, 7.4 and 14.8 land on 0, 7 and 15.
        // Subtracting the pen offset leads from the origin to the cell's corner.
        const qreal left = std::round(pen * m_ratio) - found->pen.x();
        quads.push_back({QRectF(left / m_ratio, (baseline - found->pen.y()) / m_ratio, found->cell.width() / m_ratio,
                                found->cell.height() / m_ratio),
                         QRectF(found->cell)});
        pen += found->advance;
    }
}

QSGGeometryNode *GlyphStrip::updateNode(QSGNode *parent, QSGGeometryNode *node, QQuickWindow *window,
                                        const GlyphStrip *strip, const std::vector<Quad> &quads)
{
    // Deleting a node also takes it out of its parent. The caller must keep the returned pointer
    // in place of the one passed in, which is dangling after this.
    if (!strip || quads.empty()) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = new QSGGeometryNode;
        // The node frees its geometry and material with itself, so the delete above is all the
        // cleanup they need.
        node->setFlags(QSGNode::OwnsGeometry | QSGNode::OwnsMaterial);
        node->setMaterial(WindowTextures::newMaterial());
        node->setGeometry(WindowTextures::newGeometry());
        parent->appendChildNode(node);
    }
    WindowTextures::setQuads(node, WindowTextures::texture(window, strip->m_id, strip->m_image), strip->m_image.size(),
                             quads.data(), quads.size());
    return node;
}
