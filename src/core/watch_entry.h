#pragma once

#include "core/date_time.h"
#include "core/drama.h"
#include "core/json.h"

#include <QDateTime>
#include <QMetaType>

// One watch-history entry.
class WatchEntry
{
    Q_GADGET
    Q_PROPERTY(Drama drama MEMBER drama CONSTANT)
    Q_PROPERTY(qint64 episode MEMBER episode CONSTANT)
    Q_PROPERTY(double position MEMBER position CONSTANT)
    Q_PROPERTY(double duration MEMBER duration CONSTANT)
    Q_PROPERTY(QDateTime updatedAt READ updatedAtValue CONSTANT)
    Q_PROPERTY(bool finished READ finished CONSTANT)

public:
    Drama drama{};
    // The episode's number (Episode::number), not its position.
    qint64 episode = 0;
    // Seconds.
    double position = 0;
    // Seconds; 0 when unknown.
    double duration = 0;
    DateTime updatedAt{};

    [[nodiscard]] static WatchEntry fromJson(const Json &object);
    [[nodiscard]] Json toJson() const;

    [[nodiscard]] QDateTime updatedAtValue() const { return updatedAt.toQDateTime(); }
    // Watched to within a second of a known duration of more than a second.
    [[nodiscard]] bool finished() const;

    friend bool operator==(const WatchEntry &, const WatchEntry &) = default;
};
