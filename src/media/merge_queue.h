#pragma once

#include "core/date_time.h"
#include "core/drama.h"
#include "core/json.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// One drama's consecutive downloaded episodes lined up to be joined into one file, owned by the profile that
// queued it.
class MergeQueueJob
{
public:
    QString id{};
    QString owner{};
    // "queued", "running", "cleanup", "paused", "failed", "completed" or "cancelled".
    QString state = QStringLiteral("queued");
    QString error{};
    Drama drama{};
    // The source episodes' download job ids and numbers, in episode order and of equal length.
    QStringList jobIds{};
    QList<qint64> episodes{};
    // Download job id -> its version key when queued.
    QHash<QString, QString> versions{};
    // Local time.
    DateTime created{};
    // Remove the source episodes after a verified merge.
    bool cleanup = false;

    // Fails with a FormatError "合并队列记录无效" on any breach of the record's rules.
    [[nodiscard]] static MergeQueueJob fromJson(const Json &object);
    // The keys in the record's order; "versions" in episode order, then any others by name.
    [[nodiscard]] Json toJson() const;

    [[nodiscard]] bool active() const
    {
        return state == QLatin1String("queued") || state == QLatin1String("running") || state == QLatin1String("cleanup");
    }
    // The id of the merged library item.
    [[nodiscard]] QString outputId() const { return QStringLiteral("merged-") + id; }
    [[nodiscard]] QString label() const
    {
        static const QHash<QString, QString> labels{
            {QStringLiteral("queued"), QStringLiteral("等待合并")},
            {QStringLiteral("running"), QStringLiteral("正在合并")},
            {QStringLiteral("cleanup"), QStringLiteral("正在清理原分集")},
            {QStringLiteral("paused"), QStringLiteral("已暂停，可继续")},
            {QStringLiteral("failed"), QStringLiteral("处理失败，可重试")},
            {QStringLiteral("completed"), QStringLiteral("已完成")},
            {QStringLiteral("cancelled"), QStringLiteral("已取消")},
        };
        return labels.value(state, QStringLiteral("等待更新"));
    }
    [[nodiscard]] MergeQueueJob copyWith(QString newError, QString newState) const
    {
        MergeQueueJob job = *this;
        job.error = std::move(newError);
        job.state = std::move(newState);
        return job;
    }
};

// The record "merge-queue.json": {"schema": 1, "jobs": [...]}, compact UTF-8, at most 8 MiB and 500 jobs.
namespace MergeQueueRecord {

inline constexpr qsizetype kMaxBytes = 8'388'608;
inline constexpr qsizetype kMaxJobs = 500;

// The jobs of a record's bytes, oldest first. Fails with a FormatError whose text says the record was kept.
[[nodiscard]] QList<MergeQueueJob> read(QByteArrayView bytes);
// The record's bytes; fails with a FormatError when they would pass the size bound.
[[nodiscard]] QByteArray write(const QList<MergeQueueJob> &jobs);
// `count` new job ids "q<microseconds>-<n>": the microseconds are the larger of `nowMicros` and one more than the
// largest stamp among `jobs`' ids, so that two enqueues within one clock tick never repeat an id.
[[nodiscard]] QStringList newIds(const QList<MergeQueueJob> &jobs, qint64 nowMicros, int count);

} // namespace MergeQueueRecord

