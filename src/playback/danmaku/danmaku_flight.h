#pragma once

#include "core/danmaku_page.h"

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>

// One planned comment: the text it shows, its lane (0 at the top) and its width in pixels.
struct DanmakuFlight {
    static constexpr qint64 kFlightMs = 8000;
    static constexpr int kMaxLanes = 4;
    static constexpr int kMaxCodePoints = 100;
    // At most this many comments start within one flight time.
    static constexpr int kMaxPerFlight = 24;
    // Between a comment's tail and the next one's head, on the way in and on the way out.
    static constexpr double kGap = 24;
    // Added to the measured text.
    static constexpr double kPadding = 8;

    DanmakuItem item;
    QString text;
    int lane = 0;
    double width = 0;

    friend bool operator==(const DanmakuFlight &, const DanmakuFlight &) = default;
};

// From a text to its width in pixels on one line.
using DanmakuMeasure = std::function<double(const QString &)>;

// The comment's first 100 code points, with "…" when it has more.
[[nodiscard]] QString danmakuText(const QString &text);

// Gives each comment a lane so that none overtakes or crowds the one before it in its lane, and drops those that
// find no lane or would make more than 24 start within 8 s. Every comment crosses the width in 8 s. Pure; the
// flights come in time order.
[[nodiscard]] QList<DanmakuFlight> planDanmaku(const QList<DanmakuItem> &items, const DanmakuMeasure &measure,
                                               int lanes, double width);

// Where the overlay lies over the picture and how its lanes are sized.
struct DanmakuLayout {
    // The picture's rectangle inside the available area; the overlay covers and clips to it.
    QRectF picture;
    // Before the text scaling.
    double fontSize = 16;
    double lineHeight = 0;
    int lanes = 0;

    // A ratio that is not finite or not above 0 counts as 16/9; an area that is not finite or empty shows nothing.
    [[nodiscard]] static DanmakuLayout of(QSizeF available, double aspectRatio, double textScale);
    // The top of a lane, from the picture's top.
    [[nodiscard]] double laneTop(int lane) const { return lane * lineHeight + 8; }

    friend bool operator==(const DanmakuLayout &, const DanmakuLayout &) = default;
};

// What a plan depends on: when none of it changed, the flights stay as they are.
struct DanmakuPlanKey {
    const void *controller = nullptr;
    int itemsRevision = -1;
    double width = 0;
    int lanes = 0;
    double fontSize = 0;
    double textScale = 1;

    friend bool operator==(const DanmakuPlanKey &, const DanmakuPlanKey &) = default;
};

// The flights under way at `positionMs` (time ≤ position < time + 8 s), from `flights` in time order.
[[nodiscard]] QList<DanmakuFlight> shownDanmaku(const QList<DanmakuFlight> &flights, qint64 positionMs);

// A comment's place on its flight: the share of it done at `positionMs` (0 to 1), and how long the rest takes at
// `rate` in microseconds (1 to 86,400,000,000).
struct DanmakuMotion {
    double progress = 0;
    qint64 remainingUs = 1;

    [[nodiscard]] static DanmakuMotion at(qint64 itemTimeMs, qint64 positionMs, double rate);
    // The left edge of a flight `flightWidth` wide on an overlay `width` wide, at `progress`.
    [[nodiscard]] static double left(double width, double flightWidth, double progress)
    {
        return width - (width + flightWidth) * progress;
    }
};
