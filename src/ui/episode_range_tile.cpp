/*
 * Turns changes of text, fill, hover, focus and theme into the button's box colours, border width
 * and size. What touches only the box ends in updateMarks(), while a new text or theme goes
 * through relabel(), which drops the content and lays it out again; a change of fill needs both,
 * as box and label each depend on it. layoutContent() then places the glyphs, records the label's
 * rectangle and derives the implicit size from the text.
 */
#include "ui/episode_range_tile.h"

#include "ui/app_theme.h"

#include <QGuiApplication>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>

namespace {

// The strip holds just these characters, and GlyphStrip skips others both in measuring and in
// placing, so a label with a further character needs it added here.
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
    connect(this, &RemoteTile::themeChanged, this, [this] {
        updateRing();
        relabel();
    });
}

void EpisodeRangeTile::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    relabel();
    Q_EMIT textChanged();
}

void EpisodeRangeTile::setFilled(bool filled)
{
    if (filled == m_filled)
        return;
    m_filled = filled;
    updateMarks();
    // The label's colour follows.
    invalidateContent();
    Q_EMIT filledChanged();
}

void EpisodeRangeTile::setTelevision(bool television)
{
    if (television == m_television)
        return;
    m_television = television;
    updateRing();
    Q_EMIT televisionChanged();
}

// Lays out pending content first, so that a read right after a change gives the new rectangle.
QRectF EpisodeRangeTile::labelRect()
{
    ensureContent();
    return m_labelRect;
}

QColor EpisodeRangeTile::boxFill(bool focused) const
{
    const AppThemeData &palette = *theme();
    // The filled colour wins over focus and hover, so on a filled button the television focus
    // shows only in the border.
    if (m_filled)
        return palette.primary;
    return (m_television && focused) || m_hovered ? palette.surfaceContainerHighest : QColor(Qt::transparent);
}

QColor EpisodeRangeTile::boxBorder(bool focused) const
{
    const AppThemeData &palette = *theme();
    // Tested before the fill, so that a filled button shows its focus too.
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

void EpisodeRangeTile::updateRing()
{
    // Without a theme there is no ring width to read and the border width stays as it was;
    // themeChanged runs this again.
    if (theme())
        setBorderWidth(ringed() ? theme()->focusBorderWidth : 1);
    updateMarks();
}

void EpisodeRangeTile::relabel()
{
    invalidateContent();
    // The size follows the label at once: the row lays its buttons out by it.
    ensureContent();
}

void EpisodeRangeTile::invalidateContent()
{
    RemoteTile::invalidateContent();
    Q_EMIT layoutChanged();
}

void EpisodeRangeTile::layoutContent(std::vector<GlyphRun> &runs)
{
    const AppThemeData *palette = theme();
    if (!palette) {
        m_labelRect = {};
        return;
    }
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1;
    const GlyphStrip *strip =
        GlyphStrip::of(labelFont(), m_filled ? palette->onPrimary : palette->onSurface, ratio, kGlyphs);
    // A text 31.4 wide gives an implicit width of ceil(31.4 + 20) = 52. The label is centred by
    // the actual width, which need not equal the implicit one.
    const qreal textWidth = strip->advance(m_text);
    // Whole pixels, so that a row of buttons keeps its edges sharp.
    setImplicitSize(std::ceil(textWidth + 2 * kPadding), std::ceil(std::max(kMinimumHeight, strip->lineHeight())));
    m_labelRect = QRectF((width() - textWidth) / 2, (height() - strip->lineHeight()) / 2, textWidth,
                         strip->lineHeight());
    runs.push_back({strip, {}});
    strip->place(m_text, m_labelRect.x(), m_labelRect.y(), runs.back().quads);
}

void EpisodeRangeTile::itemChange(ItemChange change, const ItemChangeData &value)
{
    RemoteTile::itemChange(change, value);
    // Gaining and losing the focus both arrive here, so one path puts the ring on and takes it
    // off.
    if (change == ItemActiveFocusHasChanged)
        updateRing();
}
