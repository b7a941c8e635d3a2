#pragma once

#include "ui/window_textures.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>

#include <vector>

class QQuickWindow;
class QSGGeometryNode;
class QSGNode;

// A few glyphs of one font and colour drawn once into an image, for items that show short texts by the thousand
// (the numbers of an episode grid): each item draws its text as quads over the strip's texture, which the scene
// graph draws for every item in one batch, where a Text item per tile cost a layout, a node and a glyph run each.
// Strips are made on the UI thread and kept for the process; their textures are WindowTextures.
class GlyphStrip
{
public:
    struct Glyph {
        QChar character;
        // The glyph's cell in the image, in device pixels, and the pen's place in it.
        QRect cell;
        QPoint pen;
        // The pen's advance past the glyph, in item units.
        qreal advance = 0;
    };

    // A glyph's cell in the image and where it lands in an item.
    using Quad = WindowTextures::Quad;

    // The strip for these glyphs of `font` in `color` at `ratio` device pixels per item unit; UI thread only.
    [[nodiscard]] static const GlyphStrip *of(const QFont &font, const QColor &color, qreal ratio,
                                              const QString &glyphs);

    [[nodiscard]] const Glyph *glyph(QChar character) const;
    // The advance of `text`, in item units; characters the strip lacks add nothing.
    [[nodiscard]] qreal advance(const QString &text) const;
    [[nodiscard]] qreal ascent() const { return m_ascent; }
    [[nodiscard]] qreal lineHeight() const { return m_lineHeight; }

    // Appends the quads of `text` set on a line whose left edge and top are `x` and `top` in item units, pens
    // and baseline on whole device pixels where the glyphs were drawn; characters the strip lacks are skipped.
    void place(const QString &text, qreal x, qreal top, std::vector<Quad> &quads) const;

    // Keeps `node`, a child of `parent`, drawing `quads` of `strip` (appending a new one to `parent`), or deletes
    // it when there is nothing to draw; returns the node now drawing. Render thread only.
    [[nodiscard]] static QSGGeometryNode *updateNode(QSGNode *parent, QSGGeometryNode *node, QQuickWindow *window,
                                                     const GlyphStrip *strip, const std::vector<Quad> &quads);

private:
    GlyphStrip(const QFont &font, const QColor &color, qreal ratio, const QString &glyphs, int id);

    int m_id = 0;
    qreal m_ratio = 1;
    qreal m_ascent = 0;
    qreal m_lineHeight = 0;
    std::vector<Glyph> m_glyphs;
    QImage m_image;
};
