#pragma once

#include "ui/glyph_strip.h"

#include <QColor>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <vector>

class AppThemeData;
class QSGGeometryNode;
class QVariantAnimation;

// The behaviour of a RemoteTarget on a bare item, for grids that build thousands of tiles while scrolling: a
// strong focus (a press or Tab), activation by a tap, Space or a select key, a pointing hand over it, and on
// gaining the focus `focusGained()` and a scroll into view after the next frame. Without `hasAction` it is
// disabled and never takes the focus. It draws RemoteFrame's box (the selection fill, the focus ring and the
// resting outline, fading between them) itself instead of a Rectangle with its animations: settled, as quads of
// an image shared by every tile in the same state; fading, as vertices of its own. Subclasses draw their content
// over it as runs of glyph-strip quads, laid out on the UI thread before the frame.
class RemoteTile : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool hasAction READ hasAction WRITE setHasAction NOTIFY hasActionChanged)
    Q_PROPERTY(bool selected READ selected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(bool outlined READ outlined WRITE setOutlined NOTIFY outlinedChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(qreal borderWidth READ borderWidth WRITE setBorderWidth NOTIFY borderWidthChanged)
    Q_PROPERTY(AppThemeData *theme READ theme WRITE setTheme NOTIFY themeChanged)

public:
    explicit RemoteTile(QQuickItem *parent = nullptr);

    [[nodiscard]] bool hasAction() const { return m_hasAction; }
    void setHasAction(bool hasAction);
    [[nodiscard]] bool selected() const { return m_selected; }
    void setSelected(bool selected);
    [[nodiscard]] bool outlined() const { return m_outlined; }
    void setOutlined(bool outlined);
    [[nodiscard]] qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    [[nodiscard]] qreal borderWidth() const { return m_borderWidth; }
    void setBorderWidth(qreal width);
    [[nodiscard]] AppThemeData *theme() const { return m_theme; }
    void setTheme(AppThemeData *theme);

Q_SIGNALS:
    void hasActionChanged();
    void activated();
    void focusGained();
    void selectedChanged();
    void outlinedChanged();
    void radiusChanged();
    void borderWidthChanged();
    void themeChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseUngrabEvent() override;
    void focusInEvent(QFocusEvent *event) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void updatePolish() override;
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *data) override;

    // Text the tile draws over its box.
    struct GlyphRun {
        const GlyphStrip *strip = nullptr;
        std::vector<GlyphStrip::Quad> quads;
    };
    // Lays the content out for the present state, size and window into `runs`, given empty; UI thread. By
    // default there is none.
    virtual void layoutContent(std::vector<GlyphRun> &runs);
    // The content is to be laid out again before the next frame; the tile's size, window and device pixel ratio
    // invalidate it by themselves.
    virtual void invalidateContent();
    // Lays the content out now if it was invalidated, for what reads the layout before the frame.
    void ensureContent();
    // The box's colours in the present state: by default a RemoteTarget's, for tiles that mark as targets do.
    [[nodiscard]] virtual QColor boxFill(bool focused) const;
    [[nodiscard]] virtual QColor boxBorder(bool focused) const;
    // Takes the colours of the present state, fading to them once the tile is built, as RemoteFrame does; for
    // subclasses whose own state changes them.
    void updateMarks();

private:
    // The box as a node of its own under the tile's root: `old` is the node this returned last, deleted and
    // replaced by null while the box shows nothing. Render thread only.
    QSGGeometryNode *updateBoxNode(QSGGeometryNode *old);
    [[nodiscard]] QColor shownFill() const;
    [[nodiscard]] QColor shownBorder() const;

    bool m_hasAction = false;
    bool m_pressed = false;
    bool m_selected = false;
    bool m_outlined = false;
    qreal m_radius = 0;
    qreal m_borderWidth = 0;
    QPointer<AppThemeData> m_theme;
    QColor m_fill = Qt::transparent;
    QColor m_border = Qt::transparent;
    QColor m_fromFill = Qt::transparent;
    QColor m_fromBorder = Qt::transparent;
    qreal m_fade = 1;
    // Made on the first change after the tile is built: most tiles never fade.
    QVariantAnimation *m_fadeAnimation = nullptr;
    bool m_shapeChanged = true;
    // Whether the node's shape holds the inside, and whether it is drawn from a shared patch rather than its own
    // vertices; the render thread's copies.
    bool m_filled = false;
    bool m_patched = false;
    bool m_colorsChanged = true;
    bool m_contentDirty = true;
    // Read by the render thread while the UI thread waits.
    bool m_contentChanged = true;
    std::vector<GlyphRun> m_runs;
    // The render thread's nodes under the tile's root.
    QSGGeometryNode *m_boxNode = nullptr;
    std::vector<QSGGeometryNode *> m_runNodes;
};
