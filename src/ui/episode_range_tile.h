#pragma once

#include "ui/remote_tile.h"

#include <QString>

// A button of the compact episode browser's range row ("1-50"): an outlined box, filled in the primary colour
// for the focused range, lit under the pointer and ringed with the television focus. A RemoteTile drawing its
// label from a glyph strip, where a template button with a text and a rectangle cost the row most of a compact
// browser's first frame.
class EpisodeRangeTile : public RemoteTile
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool filled READ filled WRITE setFilled NOTIFY filledChanged)
    // Whether the window is in television mode, where the focus shows as a ring.
    Q_PROPERTY(bool television READ television WRITE setTelevision NOTIFY televisionChanged)
    Q_PROPERTY(QRectF labelRect READ labelRect NOTIFY layoutChanged)

public:
    explicit EpisodeRangeTile(QQuickItem *parent = nullptr);

    [[nodiscard]] const QString &text() const { return m_text; }
    void setText(const QString &text);
    [[nodiscard]] bool filled() const { return m_filled; }
    void setFilled(bool filled);
    [[nodiscard]] bool television() const { return m_television; }
    void setTelevision(bool television);
    [[nodiscard]] QRectF labelRect();

Q_SIGNALS:
    void textChanged();
    void filledChanged();
    void televisionChanged();
    void layoutChanged();

protected:
    [[nodiscard]] QColor boxFill(bool focused) const override;
    [[nodiscard]] QColor boxBorder(bool focused) const override;
    void hoverEnterEvent(QHoverEvent *event) override;
    void hoverLeaveEvent(QHoverEvent *event) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void layoutContent(std::vector<GlyphRun> &runs) override;
    void invalidateContent() override;

private:
    [[nodiscard]] bool ringed() const { return m_television && hasActiveFocus(); }
    // The ring's width and the box's colours for the focus and mode.
    void updateRing();
    // The label and the size that follows it, laid out at once.
    void relabel();

    QString m_text;
    bool m_filled = false;
    bool m_television = false;
    bool m_hovered = false;
    QRectF m_labelRect;
};
