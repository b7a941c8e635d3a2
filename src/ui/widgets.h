#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QColor>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// The grid geometry of drama tiles across one width.
struct DramaGridLayout {
    Q_GADGET
    QML_VALUE_TYPE(dramaGridLayout)
    Q_PROPERTY(int columns MEMBER columns CONSTANT)
    Q_PROPERTY(qreal columnSpacing MEMBER columnSpacing CONSTANT)
    Q_PROPERTY(qreal rowSpacing MEMBER rowSpacing CONSTANT)
    Q_PROPERTY(qreal cellWidth MEMBER cellWidth CONSTANT)
    Q_PROPERTY(qreal rowHeight MEMBER rowHeight CONSTANT)

public:
    int columns = 3;
    qreal columnSpacing = 10;
    qreal rowSpacing = 22;
    qreal cellWidth = 0;
    qreal rowHeight = 0;

    friend bool operator==(const DramaGridLayout &, const DramaGridLayout &) = default;
};

// Whole minutes, ":", two-digit seconds; anything that is not a finite number counts as 0, and the value is
// truncated and clamped to 0..999999 seconds.
[[nodiscard]] QString formatPosition(double seconds);

// A byte count as "暂不可用" (negative), KB or MB with one decimal, or GB with two; 1024-based, "." as separator.
[[nodiscard]] QString storageSize(qint64 bytes);

// Heights of a drama tile, computed and never measured, so that a grid of thousands lays out lazily.
// `textScale` is the user's text scaling (1 on platforms without one).
namespace DramaTileMetrics {
[[nodiscard]] qreal titleFontSize(bool television);
[[nodiscard]] qreal subtitleFontSize(bool television);
[[nodiscard]] qreal titleHeight(bool television, qreal textScale = 1);
[[nodiscard]] qreal subtitleHeight(bool television, qreal textScale = 1);
// The 2:3 cover, the gaps of 9 and 4, and the two text boxes, rounded up to a whole pixel.
[[nodiscard]] qreal extentFor(qreal width, bool television, qreal textScale = 1);
} // namespace DramaTileMetrics

[[nodiscard]] DramaGridLayout dramaGridDelegate(qreal width, bool television, qreal textScale = 1);

// Awaits a store write the user started. A failure never reaches the caller: while `context` still exists
// it becomes the transient message "未能保存，请检查存储空间和权限后重试。" for 4 s.
QCoro::Task<> saveUserChange(QPointer<QObject> context, QCoro::Task<> action);

// The helpers above for views.
class Widgets : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static Widgets *create(QQmlEngine *, QJSEngine *);

    Q_INVOKABLE [[nodiscard]] static QString formatPosition(double seconds) { return ::formatPosition(seconds); }
    Q_INVOKABLE [[nodiscard]] static QString storageSize(qint64 bytes) { return ::storageSize(bytes); }
    Q_INVOKABLE [[nodiscard]] static DramaGridLayout dramaGridDelegate(qreal width, bool television)
    {
        return ::dramaGridDelegate(width, television);
    }
    Q_INVOKABLE [[nodiscard]] static qreal tileExtent(qreal width, bool television)
    {
        return DramaTileMetrics::extentFor(width, television);
    }
    Q_INVOKABLE [[nodiscard]] static qreal titleFontSize(bool television)
    {
        return DramaTileMetrics::titleFontSize(television);
    }
    Q_INVOKABLE [[nodiscard]] static qreal subtitleFontSize(bool television)
    {
        return DramaTileMetrics::subtitleFontSize(television);
    }
    Q_INVOKABLE [[nodiscard]] static qreal titleHeight(bool television)
    {
        return DramaTileMetrics::titleHeight(television);
    }
    Q_INVOKABLE [[nodiscard]] static qreal subtitleHeight(bool television)
    {
        return DramaTileMetrics::subtitleHeight(television);
    }

    // The cover placeholder image: a diagonal gradient with rounded corners (radius in device pixels).
    Q_INVOKABLE [[nodiscard]] static QUrl coverPlaceholder(const QColor &from, const QColor &to, qreal radius);

private:
    Widgets() = default;
};
