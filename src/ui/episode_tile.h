#pragma once

#include "ui/remote_tile.h"

#include <QRectF>
#include <QString>

#include <cmath>


// The tile of RemoteEpisodeButton: an episode's number, a premium mark after it for a VIP episode, the two
// centred together, on RemoteTile's box. Both are drawn from glyph strips shared by every tile, so that a grid
// building hundreds of tiles in a frame makes no text item, layout or glyph run for any of them.
class EpisodeTile : public RemoteTile
{
    Q_OBJECT
    QML_ELEMENT

    // A double for QML, which assigns no 64-bit integers here, yet exact for any episode number.
    Q_PROPERTY(double number READ numberValue WRITE setNumberValue NOTIFY numberChanged)
    Q_PROPERTY(bool vip READ vip WRITE setVip NOTIFY vipChanged)
    Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY compactChanged)
    // The tile's own selection under the name the episode lists use.
    Q_PROPERTY(bool current READ selected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY accessibleNameChanged)
    // Where the number's line and the mark's box lie in the tile; the mark's is empty on a tile that is not VIP.
    Q_PROPERTY(QRectF labelRect READ labelRect NOTIFY layoutChanged)
    Q_PROPERTY(QRectF markRect READ markRect NOTIFY layoutChanged)

public:
    explicit EpisodeTile(QQuickItem *parent = nullptr);

    [[nodiscard]] qint64 number() const { return m_number; }
    void setNumber(qint64 number);
    [[nodiscard]] double numberValue() const { return double(m_number); }
    void setNumberValue(double number) { setNumber(qint64(std::llround(number))); }
    [[nodiscard]] bool vip() const { return m_vip; }
    void setVip(bool vip);
    [[nodiscard]] bool compact() const { return m_compact; }
    void setCompact(bool compact);
    [[nodiscard]] QString accessibleName() const;
    [[nodiscard]] QRectF labelRect();
    [[nodiscard]] QRectF markRect();

Q_SIGNALS:
    void numberChanged();
    void vipChanged();
    void compactChanged();
    void accessibleNameChanged();
    void layoutChanged();

protected:
    void layoutContent(std::vector<GlyphRun> &runs) override;
    void invalidateContent() override;

private:
    void applyForm();

    qint64 m_number = 0;
    bool m_vip = false;
    bool m_compact = false;
    QRectF m_labelRect;
    QRectF m_markRect;
};
