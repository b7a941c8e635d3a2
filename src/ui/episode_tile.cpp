/*
 * Lays out an episode number and, for a VIP episode, a mark behind it as glyph quads, and keeps
 * the rectangles of both. The setters of number, VIP flag and form only drop the content and
 * notify; layoutContent() reads the fields afresh when the content is next needed. Radius and
 * border width are not part of that content, so applyForm() sets them apart, on construction and
 * on a change of form or theme.
 */
#include "ui/episode_tile.h"

#include "ui/app_theme.h"
#include "ui/glyph_strip.h"
#include "ui/icons.h"

#include <QGuiApplication>
#include <QQuickWindow>

#include <cmath>

namespace {

// The minus sign is here because the number is signed: QString::number() writes one for a negative
// value, and the strip would skip a character it lacks.
const QString kDigits = QStringLiteral("0123456789-");

QFont numberFont(bool compact, bool selected)
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(compact ? 14 : 20);
    font.setWeight(selected ? QFont::Bold : QFont::Medium);
    return font;
}

qreal markSize(bool compact)
{
    return compact ? 15 : 18;
}

} // namespace

EpisodeTile::EpisodeTile(QQuickItem *parent) : RemoteTile(parent)
{
    setOutlined(true);
    // With no theme yet this sets just the border width; the radius follows with themeChanged.
    applyForm();
    connect(this, &RemoteTile::themeChanged, this, [this] {
        applyForm();
        invalidateContent();
    });
    // The selected tile's number is bold.
    connect(this, &RemoteTile::selectedChanged, this, &EpisodeTile::invalidateContent);
}

void EpisodeTile::setNumber(qint64 number)
{
    if (number == m_number)
        return;
    m_number = number;
    invalidateContent();
    Q_EMIT numberChanged();
    // The accessible name is built from the number and the VIP flag, so both setters notify it.
    Q_EMIT accessibleNameChanged();
}

void EpisodeTile::setVip(bool vip)
{
    if (vip == m_vip)
        return;
    m_vip = vip;
    invalidateContent();
    Q_EMIT vipChanged();
    Q_EMIT accessibleNameChanged();
}

void EpisodeTile::setCompact(bool compact)
{
    if (compact == m_compact)
        return;
    m_compact = compact;
    applyForm();
    invalidateContent();
    Q_EMIT compactChanged();
}

QString EpisodeTile::accessibleName() const
{
    // Number 12 with the VIP flag reads "第 12 集，VIP 试看"; without it the text ends after "集".
    return QStringLiteral("第 ") + QString::number(m_number) + QStringLiteral(" 集")
           + (m_vip ? QStringLiteral("，VIP 试看") : QString());
}

QRectF EpisodeTile::labelRect()
{
    ensureContent();
    return m_labelRect;
}

QRectF EpisodeTile::markRect()
{
    ensureContent();
    return m_markRect;
}

void EpisodeTile::applyForm()
{
    const AppThemeData *palette = theme();
    if (palette)
        setRadius(m_compact ? palette->radiusMedium : palette->radiusLarge);
    setBorderWidth(m_compact ? 1.2 : 2);
}

// layoutChanged goes out when the layout is dropped, not when it is rebuilt; whoever then reads
// labelRect or markRect brings the new layout about through ensureContent().
void EpisodeTile::invalidateContent()
{
    RemoteTile::invalidateContent();
    Q_EMIT layoutChanged();
}

void EpisodeTile::layoutContent(std::vector<GlyphRun> &runs)
{
    // Cleared first, so that a tile without a theme reports empty rectangles and one no longer VIP
    // keeps no old mark.
    m_labelRect = {};
    m_markRect = {};
    const AppThemeData *palette = theme();
    if (!palette)
        return;
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1;
    const GlyphStrip *numbers = GlyphStrip::of(numberFont(m_compact, selected()), palette->onSurface, ratio, kDigits);
    const QString text = QString::number(m_number);
    const qreal textWidth = numbers->advance(text);
    // For a compact VIP tile 60 wide with a number 16 wide, the row takes 16 + 2 + 15 = 33: the
    // number starts at 13.5, the mark at 31.5, and the row ends at 46.5, again 13.5 from the edge.
    const qreal gap = m_compact ? 2 : palette->spacingXSmall;
    const qreal size = markSize(m_compact);
    // Centred with the mark as one row, which may reach into the inset on a narrow tile.
    m_labelRect = QRectF((width() - textWidth - (m_vip ? gap + size : 0)) / 2,
                         (height() - numbers->lineHeight()) / 2, textWidth, numbers->lineHeight());
    runs.push_back({numbers, {}});
    numbers->place(text, m_labelRect.x(), m_labelRect.y(), runs.back().quads);

    if (m_vip) {
        QFont icons(Icons::instance().family());
        icons.setPixelSize(int(size));
        const GlyphStrip *mark = GlyphStrip::of(icons, palette->tertiary, ratio, Icons::instance().premium);
        m_markRect = QRectF(m_labelRect.right() + gap, m_labelRect.center().y() - size / 2, size, size);
        // As an icon draws its glyph: the line centred in its box both ways.
        const QString &glyph = Icons::instance().premium;
        // A run of its own, because the mark comes from another strip with its own font and
        // colour.
        runs.push_back({mark, {}});
        mark->place(glyph, m_markRect.x() + (size - mark->advance(glyph)) / 2,
                    m_markRect.y() + (size - mark->lineHeight()) / 2, runs.back().quads);
    }
}
