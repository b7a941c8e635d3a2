#include "ui/episode_tile.h"

#include "ui/app_theme.h"
#include "ui/glyph_strip.h"
#include "ui/icons.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGGeometryNode>

#include <cmath>

namespace {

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
    applyForm();
    connect(this, &RemoteTile::themeChanged, this, [this] {
        applyForm();
        invalidate();
    });
    connect(this, &RemoteTile::selectedChanged, this, &EpisodeTile::invalidate);
}

void EpisodeTile::setNumber(qint64 number)
{
    if (number == m_number)
        return;
    m_number = number;
    invalidate();
    Q_EMIT numberChanged();
    Q_EMIT accessibleNameChanged();
}

void EpisodeTile::setVip(bool vip)
{
    if (vip == m_vip)
        return;
    m_vip = vip;
    invalidate();
    Q_EMIT vipChanged();
    Q_EMIT accessibleNameChanged();
}

void EpisodeTile::setCompact(bool compact)
{
    if (compact == m_compact)
        return;
    m_compact = compact;
    applyForm();
    invalidate();
    Q_EMIT compactChanged();
}

QString EpisodeTile::accessibleName() const
{
    return QStringLiteral("第 ") + QString::number(m_number) + QStringLiteral(" 集")
           + (m_vip ? QStringLiteral("，VIP 试看") : QString());
}

QRectF EpisodeTile::labelRect()
{
    ensureLayout();
    return m_labelRect;
}

QRectF EpisodeTile::markRect()
{
    ensureLayout();
    return m_markRect;
}

void EpisodeTile::applyForm()
{
    const AppThemeData *palette = theme();
    if (palette)
        setRadius(m_compact ? palette->radiusMedium : palette->radiusLarge);
    setBorderWidth(m_compact ? 1.2 : 2);
}

void EpisodeTile::invalidate()
{
    m_layoutDirty = true;
    polish();
    Q_EMIT layoutChanged();
}

void EpisodeTile::ensureLayout()
{
    if (!m_layoutDirty)
        return;
    m_layoutDirty = false;
    m_contentChanged = true;
    m_numberQuads.clear();
    m_markQuads.clear();
    m_labelRect = {};
    m_markRect = {};
    const AppThemeData *palette = theme();
    if (!palette) {
        m_numberStrip = m_markStrip = nullptr;
        return;
    }
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1;
    m_numberStrip = GlyphStrip::of(numberFont(m_compact, selected()), palette->onSurface, ratio, kDigits);
    const QString text = QString::number(m_number);
    const qreal textWidth = m_numberStrip->advance(text);
    const qreal gap = m_compact ? 2 : palette->spacingXSmall;
    const qreal size = markSize(m_compact);
    // Centred with the mark as one row, which may reach into the inset on a narrow tile.
    m_labelRect = QRectF((width() - textWidth - (m_vip ? gap + size : 0)) / 2,
                         (height() - m_numberStrip->lineHeight()) / 2, textWidth, m_numberStrip->lineHeight());

    m_numberStrip->place(text, m_labelRect.x(), m_labelRect.y(), m_numberQuads);

    m_markStrip = nullptr;
    if (m_vip) {
        QFont icons(Icons::instance().family());
        icons.setPixelSize(int(size));
        m_markStrip = GlyphStrip::of(icons, palette->tertiary, ratio, Icons::instance().premium);
        m_markRect = QRectF(m_labelRect.right() + gap, m_labelRect.center().y() - size / 2, size, size);
        // As an icon draws its glyph: the line centred in its box both ways.
        const QString &glyph = Icons::instance().premium;
        m_markStrip->place(glyph, m_markRect.x() + (size - m_markStrip->advance(glyph)) / 2,
                           m_markRect.y() + (size - m_markStrip->lineHeight()) / 2, m_markQuads);
    }
}

void EpisodeTile::itemChange(ItemChange change, const ItemChangeData &value)
{
    RemoteTile::itemChange(change, value);
    if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged)
        invalidate();
}

void EpisodeTile::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    RemoteTile::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        invalidate();
}

void EpisodeTile::updatePolish()
{
    ensureLayout();
    if (m_contentChanged)
        update();
}

QSGNode *EpisodeTile::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    QSGNode *root = old;
    if (!root) {
        root = new QSGNode;
        m_boxNode = m_numberNode = m_markNode = nullptr;
        m_contentChanged = true;
    }
    // A node deleted here leaves its parent by itself; a new one is not in the tree yet.
    QSGGeometryNode *box = updateBoxNode(m_boxNode);
    if (box && !box->parent())
        root->prependChildNode(box);
    m_boxNode = box;
    if (m_contentChanged) {
        m_numberNode = GlyphStrip::updateNode(root, m_numberNode, window(), m_numberStrip, m_numberQuads);
        m_markNode = GlyphStrip::updateNode(root, m_markNode, window(), m_markStrip, m_markQuads);
        m_contentChanged = false;
    }
    return root;
}
