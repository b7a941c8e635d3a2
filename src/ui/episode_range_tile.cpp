#include "ui/episode_range_tile.h"

#include "ui/app_theme.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGGeometryNode>

#include <algorithm>
#include <cmath>

namespace {

const QString kGlyphs = QStringLiteral("0123456789-");
constexpr qreal kPadding = 10;
constexpr qreal kMinimumHeight = 28;

QFont labelFont()
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(12);
    return font;
}

} // namespace

EpisodeRangeTile::EpisodeRangeTile(QQuickItem *parent) : RemoteTile(parent)
{
    setAcceptHoverEvents(true);
    setRadius(7);
    setBorderWidth(1);
    connect(this, &RemoteTile::themeChanged, this, &EpisodeRangeTile::refresh);
}

void EpisodeRangeTile::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    refresh();
    Q_EMIT textChanged();
}

void EpisodeRangeTile::setFilled(bool filled)
{
    if (filled == m_filled)
        return;
    m_filled = filled;
    refresh();
    Q_EMIT filledChanged();
}

void EpisodeRangeTile::setTelevision(bool television)
{
    if (television == m_television)
        return;
    m_television = television;
    refresh();
    Q_EMIT televisionChanged();
}

QRectF EpisodeRangeTile::labelRect()
{
    ensureLayout();
    return m_labelRect;
}

QColor EpisodeRangeTile::boxFill(bool focused) const
{
    const AppThemeData &palette = *theme();
    if (m_filled)
        return palette.primary;
    return (m_television && focused) || m_hovered ? palette.surfaceContainerHighest : QColor(Qt::transparent);
}

QColor EpisodeRangeTile::boxBorder(bool focused) const
{
    const AppThemeData &palette = *theme();
    if (m_television && focused)
        return palette.focusBorderColor;
    return m_filled ? palette.primary : palette.outline;
}

void EpisodeRangeTile::hoverEnterEvent(QHoverEvent *event)
{
    RemoteTile::hoverEnterEvent(event);
    m_hovered = true;
    updateMarks();
}

void EpisodeRangeTile::hoverLeaveEvent(QHoverEvent *event)
{
    RemoteTile::hoverLeaveEvent(event);
    m_hovered = false;
    updateMarks();
}

void EpisodeRangeTile::refresh()
{
    if (theme())
        setBorderWidth(ringed() ? theme()->focusBorderWidth : 1);
    updateMarks();
    m_layoutDirty = true;
    // The size follows the label at once: the row lays its buttons out by it.
    ensureLayout();
    polish();
    Q_EMIT layoutChanged();
}

void EpisodeRangeTile::ensureLayout()
{
    if (!m_layoutDirty)
        return;
    m_layoutDirty = false;
    m_contentChanged = true;
    m_quads.clear();
    const AppThemeData *palette = theme();
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1;
    m_strip = palette ? GlyphStrip::of(labelFont(), m_filled ? palette->onPrimary : palette->onSurface, ratio, kGlyphs)
                      : nullptr;
    if (!m_strip) {
        m_labelRect = {};
        return;
    }
    const qreal textWidth = m_strip->advance(m_text);
    // Whole pixels, so that a row of buttons keeps its edges sharp.
    setImplicitSize(std::ceil(textWidth + 2 * kPadding), std::ceil(std::max(kMinimumHeight, m_strip->lineHeight())));
    m_labelRect = QRectF((width() - textWidth) / 2, (height() - m_strip->lineHeight()) / 2, textWidth,
                         m_strip->lineHeight());
    m_strip->place(m_text, m_labelRect.x(), m_labelRect.y(), m_quads);
}

void EpisodeRangeTile::itemChange(ItemChange change, const ItemChangeData &value)
{
    RemoteTile::itemChange(change, value);
    if (change == ItemActiveFocusHasChanged) {
        if (theme())
            setBorderWidth(ringed() ? theme()->focusBorderWidth : 1);
    } else if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged) {
        m_layoutDirty = true;
        polish();
    }
}

void EpisodeRangeTile::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    RemoteTile::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        m_layoutDirty = true;
        polish();
        Q_EMIT layoutChanged();
    }
}

void EpisodeRangeTile::updatePolish()
{
    ensureLayout();
    if (m_contentChanged)
        update();
}

QSGNode *EpisodeRangeTile::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    QSGNode *root = old;
    if (!root) {
        root = new QSGNode;
        m_boxNode = m_labelNode = nullptr;
        m_contentChanged = true;
    }
    // A node deleted here leaves its parent by itself; a new one is not in the tree yet.
    QSGGeometryNode *box = updateBoxNode(m_boxNode);
    if (box && !box->parent())
        root->prependChildNode(box);
    m_boxNode = box;
    if (m_contentChanged) {
        m_labelNode = GlyphStrip::updateNode(root, m_labelNode, window(), m_strip, m_quads);
        m_contentChanged = false;
    }
    return root;
}
