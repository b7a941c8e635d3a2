/*
 * Works out the overlay's comments by calculation alone, without items or drawing. Planning sorts
 * the comments by time and tries the lanes from the top, testing each against the flight last put
 * there. The plan's time order is what lets the lookup of flights under way use binary searches.
 * Every flight lasts equally long, so a wider comment moves faster, and the lane test allows for
 * that.
 */
#include "playback/danmaku/danmaku_flight.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace {

constexpr double kFlight = double(DanmakuFlight::kFlightMs);

struct LaneEnd {
    double width = 0;
    qint64 timeMs = 0;
};

// The comment entering at `d` ms after the lane's last flight keeps clear of it at both ends of the screen.
bool laneFree(const std::optional<LaneEnd> &last, qint64 timeMs, double flightWidth, double width)
{
    if (!last)
        return true;
    const double d = double(timeMs - last->timeMs);
    if (d >= kFlight)
        return true;
    // With width 800, a last flight 200 wide and a new one 400 wide, d = 2000 gives an entry gap
    // of 1000 * 0.25 - 200 = 50 but an exit gap of 800 - 0.75 * 1200 = -100, so the lane is
    // refused. Both speeds are constant, so the gap in between never falls below the smaller end.
    const double entryGap = (width + last->width) * d / kFlight - last->width;
    const double exitGap = width - (kFlight - d) * (width + flightWidth) / kFlight;
    return entryGap >= DanmakuFlight::kGap && exitGap >= DanmakuFlight::kGap;
}

} // namespace

QString danmakuText(const QString &text)
{
    // A surrogate pair counts as one and is kept whole, so the cut cannot split it; a lone
    // surrogate also counts as one.
    qsizetype units = 0;
    int points = 0;
    while (units < text.size() && points < DanmakuFlight::kMaxCodePoints) {
        const bool pair =
            text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate();
        units += pair ? 2 : 1;
        ++points;
    }
    if (units < text.size())
        return text.left(units) + QChar(0x2026);
    return text;
}

QList<DanmakuFlight> planDanmaku(const QList<DanmakuItem> &items, const DanmakuMeasure &measure, int lanes,
                                 double width)
{
    QList<DanmakuFlight> plan;
    if (!std::isfinite(width) || width <= 0 || lanes < 1)
        return plan;
    lanes = std::min(lanes, DanmakuFlight::kMaxLanes);

    QList<DanmakuItem> sorted = items;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const DanmakuItem &a, const DanmakuItem &b) { return a.timeMs < b.timeMs; });
    std::array<std::optional<LaneEnd>, DanmakuFlight::kMaxLanes> ends;
    QSet<QString> taken;
    for (const DanmakuItem &item : sorted) {
        if (item.id.isEmpty() || item.timeMs < 0 || taken.contains(item.id) || item.text.trimmed().isEmpty())
            continue;
        // The plan is in time order, so counting back can stop at the first flight 8000 ms or more
        // earlier.
        int recent = 0;
        for (auto it = plan.crbegin(); it != plan.crend() && item.timeMs - it->item.timeMs < DanmakuFlight::kFlightMs;
             ++it)
            ++recent;
        if (recent >= DanmakuFlight::kMaxPerFlight)
            continue;
        const QString text = danmakuText(item.text);
        const double flightWidth = std::ceil(measure(text)) + DanmakuFlight::kPadding;
        int lane = -1;
        for (int i = 0; i < lanes && lane < 0; ++i) {
            if (laneFree(ends[std::size_t(i)], item.timeMs, flightWidth, width))
                lane = i;
        }
        if (lane < 0)
            continue;
        ends[std::size_t(lane)] = LaneEnd{flightWidth, item.timeMs};
        // An id is taken only once its comment has a lane, so a later duplicate may still fly when
        // the first was dropped.
        taken.insert(item.id);
        plan << DanmakuFlight{item, text, lane, flightWidth};
    }
    return plan;
}

DanmakuLayout DanmakuLayout::of(QSizeF available, double aspectRatio, double textScale)
{
    DanmakuLayout layout;
    const double w = available.width();
    const double h = available.height();
    if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0)
        return layout;
    const double ratio = std::isfinite(aspectRatio) && aspectRatio > 0 ? aspectRatio : 16.0 / 9.0;
    const double pictureWidth = std::min(w, h * ratio);
    const double pictureHeight = std::min(h, w / ratio);
    layout.picture = QRectF((w - pictureWidth) / 2, (h - pictureHeight) / 2, pictureWidth, pictureHeight);
    layout.fontSize = pictureWidth >= 600 ? 20 : 16;
    const double scale = std::isfinite(textScale) && textScale > 0 ? textScale : 1.0;
    layout.lineHeight = layout.fontSize * scale * 1.5;
    // An area of 320 by 180 at 16/9 and scale 1 has line height 24: (99 - 8) / 24 is about 3.8, so
    // 3 lanes. The 8 is the offset laneTop adds.
    layout.lanes = std::clamp(int(std::floor((0.55 * pictureHeight - 8) / layout.lineHeight)), 0,
                              DanmakuFlight::kMaxLanes);
    return layout;
}

QList<DanmakuFlight> shownDanmaku(const QList<DanmakuFlight> &flights, qint64 positionMs)
{
    // At position 10000 this skips times up to 2000, and the second search ends after 10000.
    const auto first = std::upper_bound(flights.cbegin(), flights.cend(), positionMs - DanmakuFlight::kFlightMs,
                                        [](qint64 t, const DanmakuFlight &f) { return t < f.item.timeMs; });
    const auto last = std::upper_bound(first, flights.cend(), positionMs,
                                       [](qint64 t, const DanmakuFlight &f) { return t < f.item.timeMs; });
    return QList<DanmakuFlight>(first, last);
}

DanmakuMotion DanmakuMotion::at(qint64 itemTimeMs, qint64 positionMs, double rate)
{
    const qint64 elapsed = std::clamp<qint64>(positionMs - itemTimeMs, 0, DanmakuFlight::kFlightMs);
    const double speed = std::isfinite(rate) && rate > 0 ? rate : 1.0;
    // At rate 2 with 2000 ms flown, the remaining 6000 ms take 3,000,000 µs. The lower bound of 1
    // lets callers divide by the result.
    const double us = std::round(double(DanmakuFlight::kFlightMs - elapsed) * 1000 / speed);
    return {double(elapsed) / kFlight, qint64(std::clamp(us, 1.0, 86400000000.0))};
}
