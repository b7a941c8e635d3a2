/*
 * Formats times and sizes, computes the geometry of drama grids and reports failed saves through
 * the toaster. The grid takes its columns from the width, its cell width from the columns and its
 * row height from the cell width, in that order. Views reach the free functions through one
 * Widgets object, which serves every engine.
 */
#include "ui/widgets.h"

#include "ui/cover_image_cache.h"
#include "ui/toaster.h"

#include <QJSEngine>
#include <QQmlEngine>

#include <algorithm>
#include <cmath>

QString formatPosition(double seconds)
{
    qint64 whole = 0;
    // NaN and infinities stay 0, and the clamp comes before the cast because a double out of range
    // has no defined integer value. 125.9 gives 125, shown as "2:05".
    if (std::isfinite(seconds))
        whole = qint64(std::clamp(std::trunc(seconds), 0.0, 999999.0));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString storageSize(qint64 bytes)
{
    constexpr qint64 kKilo = 1024;
    constexpr qint64 kMega = kKilo * 1024;
    constexpr qint64 kGiga = kMega * 1024;
    // Below one megabyte the unit is KB even for a few bytes: 512 gives "0.5 KB", 1536 gives "1.5
    // KB".
    if (bytes < 0)
        return QStringLiteral("暂不可用");
    // QString::number is locale-free, so the separator stays "." whatever the system's language.
    if (bytes < kMega)
        return QString::number(double(bytes) / double(kKilo), 'f', 1) + QStringLiteral(" KB");
    if (bytes < kGiga)
        return QString::number(double(bytes) / double(kMega), 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(bytes) / double(kGiga), 'f', 2) + QStringLiteral(" GB");
}

namespace DramaTileMetrics {

qreal titleFontSize(bool television)
{
    return television ? 17 : 14;
}

qreal subtitleFontSize(bool television)
{
    return television ? 14 : 12;
}

qreal titleHeight(bool television, qreal textScale)
{
    return titleFontSize(television) * textScale * 2.6;
}

qreal subtitleHeight(bool television, qreal textScale)
{
    return subtitleFontSize(television) * textScale * 1.3;
}

qreal extentFor(qreal width, bool television, qreal textScale)
{
    // A hair below the next pixel counts as that pixel's worth of float noise, not a reason to grow a row.
    const qreal exact = 1.5 * width + 13 + titleHeight(television, textScale) + subtitleHeight(television, textScale);
    // Width 100, not television, scale 1: 150 + 13 + 36.4 + 15.6 = 215. A sum that lands just
    // above 215 still gives 215, not 216.
    return std::ceil(exact - 1e-9);
}

} // namespace DramaTileMetrics

DramaGridLayout dramaGridDelegate(qreal width, bool television, qreal textScale)
{
    DramaGridLayout layout;
    if (width < 600) {
        layout.columns = 3;
        layout.columnSpacing = 10;
    } else {
        // At 600 the division gives 3, raised to 4; from 1620 on it stays at 9.
        layout.columns = std::clamp(int(std::floor(width / 180)), 4, 9);
        layout.columnSpacing = 18;
    }
    layout.rowSpacing = 22;
    // The gaps lie only between columns: width 1000 has 5 columns and 4 gaps, so a cell is (1000 -
    // 72) / 5 = 185.6 wide.
    layout.cellWidth = (width - (layout.columns - 1) * layout.columnSpacing) / layout.columns;
    layout.rowHeight = DramaTileMetrics::extentFor(layout.cellWidth, television, textScale);
    return layout;
}

QCoro::Task<> saveUserChange(QPointer<QObject> context, QCoro::Task<> action)
{
    bool failed = false;
    try {
        co_await std::move(action);
    } catch (...) {
        failed = true;
    }
    // Tested after the await, since the context may be destroyed while the write runs; the pointer
    // is then null and the failure stays silent.
    if (failed && context)
        Toaster::instance().show(QStringLiteral("未能保存，请检查存储空间和权限后重试。"), 4000);
}

// Image providers belong to one engine, so the provider is checked on each call, although the
// object returned is made only once.
Widgets *Widgets::create(QQmlEngine *engine, QJSEngine *)
{
    // Covers and their placeholders decode through the engine's cover provider.
    if (engine && !engine->imageProvider(CoverImageCache::providerId()))
        engine->addImageProvider(CoverImageCache::providerId(), new CoverImageProvider);
    static Widgets *widgets = [] {
        auto *created = new Widgets;
        QJSEngine::setObjectOwnership(created, QJSEngine::CppOwnership);
        return created;
    }();
    return widgets;
}

QUrl Widgets::coverPlaceholder(const QColor &from, const QColor &to, qreal radius)
{
    return CoverImageCache::placeholderFor(from, to, radius);
}
