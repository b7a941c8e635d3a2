#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QString>

namespace test {

// A 600 × 900 poster for the galleries: a gradient with the title written over it, saved as a JPEG at `path`.
inline QString paintCover(const QString &path, const QString &title, const QColor &from, const QColor &to)
{
    QImage image(600, 900, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 600, 900);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QColor(255, 255, 255, 230));
    QFont font;
    font.setPixelSize(72);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(40, 160, 520, 400), Qt::AlignCenter | Qt::TextWordWrap, title);
    painter.end();
    image.save(path, "JPEG", 85);
    return path;
}

} // namespace test
