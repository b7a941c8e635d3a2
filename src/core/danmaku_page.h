#pragma once

#include "core/json.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

// One viewer comment, cleaned and bounded by the page reader so that the overlay draws it without further checks.
class DanmakuItem
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString text MEMBER text CONSTANT)
    Q_PROPERTY(qint64 timeMs MEMBER timeMs CONSTANT)

public:
    // 1 to 120 UTF-16 code units, unique within its page.
    QString id{};
    // Cleaned, 1 to 181 code points.
    QString text{};
    // From the start of the episode.
    qint64 timeMs = 0;

    friend bool operator==(const DanmakuItem &, const DanmakuItem &) = default;
};

// The comments of one time window of one episode.
class DanmakuPage
{
    Q_GADGET
    Q_PROPERTY(QString danmakuId MEMBER danmakuId CONSTANT)
    Q_PROPERTY(qint64 startMs MEMBER startMs CONSTANT)
    Q_PROPERTY(qint64 nextMs MEMBER nextMs CONSTANT)

public:
    static constexpr int kMaxItems = 90;
    static constexpr int kMaxIdLength = 120;
    static constexpr int kMaxTextCodePoints = 181;

    QString danmakuId{};
    qint64 startMs = 0;
    // End of the window (exclusive) and start of the next one.
    qint64 nextMs = 0;
    // Ascending by time.
    QList<DanmakuItem> items{};

    // Refuses a page of another episode or window ("弹幕分集或时间范围不符"); skips faulty comments.
    // `durationMs` is the whole episode's duration.
    [[nodiscard]] static DanmakuPage fromJson(const Json &reply, qint64 durationMs, const QString &danmakuId,
                                              qint64 startMs);
    [[nodiscard]] static QString mismatchMessage();

    friend bool operator==(const DanmakuPage &, const DanmakuPage &) = default;
};
