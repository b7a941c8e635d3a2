#pragma once

#include "core/json.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

// One viewer comment, cleaned and bounded so that the overlay draws it without further checks.
class DanmakuItem
{
    Q_GADGET
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString text READ text CONSTANT)
    Q_PROPERTY(qint64 timeMs READ timeMs CONSTANT)

public:
    DanmakuItem() = default;
    DanmakuItem(QString id, QString text, qint64 timeMs);

    // 1 to 120 UTF-16 code units, unique within its page.
    [[nodiscard]] const QString &id() const { return m_id; }
    // Cleaned, 1 to 181 code points.
    [[nodiscard]] const QString &text() const { return m_text; }
    // From the start of the episode.
    [[nodiscard]] qint64 timeMs() const { return m_timeMs; }

    friend bool operator==(const DanmakuItem &, const DanmakuItem &) = default;

private:
    QString m_id;
    QString m_text;
    qint64 m_timeMs = 0;
};

// The comments of one time window of one episode.
class DanmakuPage
{
    Q_GADGET
    Q_PROPERTY(QString danmakuId READ danmakuId CONSTANT)
    Q_PROPERTY(qint64 startMs READ startMs CONSTANT)
    Q_PROPERTY(qint64 nextMs READ nextMs CONSTANT)

public:
    static constexpr int kMaxItems = 90;
    static constexpr int kMaxIdLength = 120;
    static constexpr int kMaxTextCodePoints = 181;

    DanmakuPage() = default;

    // Refuses a page of another episode or window ("弹幕分集或时间范围不符"); skips faulty comments.
    // `durationMs` is the whole episode's duration.
    [[nodiscard]] static DanmakuPage fromJson(const Json &reply, qint64 durationMs, const QString &danmakuId,
                                              qint64 startMs);
    [[nodiscard]] static QString mismatchMessage();

    [[nodiscard]] const QString &danmakuId() const { return m_danmakuId; }
    [[nodiscard]] qint64 startMs() const { return m_startMs; }
    // End of the window (exclusive) and start of the next one.
    [[nodiscard]] qint64 nextMs() const { return m_nextMs; }
    // Ascending by time.
    [[nodiscard]] const QList<DanmakuItem> &items() const { return m_items; }

    friend bool operator==(const DanmakuPage &, const DanmakuPage &) = default;

private:
    QString m_danmakuId;
    qint64 m_startMs = 0;
    qint64 m_nextMs = 0;
    QList<DanmakuItem> m_items;
};
