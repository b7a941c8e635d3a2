#pragma once

#include "core/app_repository.h"
#include "core/completion.h"
#include "core/download_job.h"
#include "core/failures.h"
#include "support/fake_repository.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Download jobs as the core lists them, and a repository whose batch replies a test gives one chunk at a time.
namespace test {

// Episode `number` of `drama` in `state`, made at `created` (the number when 0), of `number` MiB.
inline DownloadJob job(const Drama &drama, qint64 number, const char *state, qint64 created = 0, bool archived = false)
{
    DownloadJob job;
    job.id = QStringLiteral("%1#%2").arg(drama.id).arg(number);
    job.drama = drama;
    job.episode.number = number;
    job.episode.id = QStringLiteral("e%1").arg(number);
    job.state = QString::fromLatin1(state);
    job.created = created > 0 ? created : number;
    job.archived = archived;
    job.bytes = 1024 * 1024 * number;
    return job;
}

// Episodes 1 to `count`, all in `state`.
inline QList<DownloadJob> many(const Drama &drama, qsizetype count, const char *state)
{
    QList<DownloadJob> jobs;
    for (qsizetype i = 1; i <= count; ++i)
        jobs << job(drama, i, state);
    return jobs;
}

inline QStringList idsOf(const QList<DownloadJob> &jobs)
{
    QStringList ids;
    for (const DownloadJob &job : jobs)
        ids << job.id;
    return ids;
}

// Every batch chunk waits in `batches` until the test answers it; the listings are FakeRepository's.
class DownloadsRepository final : public FakeRepository
{
public:
    struct Batch {
        QString command;
        QStringList ids;
        Completion<DownloadBatchResult> reply;
    };
    QList<Batch> batches;
    // Runs as each chunk arrives, before it waits.
    std::function<void()> onBatch;

    QCoro::Task<DownloadBatchResult> controlDownloadBatch(QString command, QStringList jobIds,
                                                          QMap<QString, QString>) override
    {
        Completion<DownloadBatchResult> reply;
        batches << Batch{std::move(command), std::move(jobIds), reply};
        if (onBatch)
            onBatch();
        co_return co_await reply;
    }

    // Copies first: the batch resumes inside and may add the next call.
    void complete(int i)
    {
        Completion<DownloadBatchResult> reply = batches.at(i).reply;
        reply.resolve(DownloadBatchResult{batches.at(i).ids, {}});
    }
    void answer(int i, DownloadBatchResult result)
    {
        Completion<DownloadBatchResult> reply = batches.at(i).reply;
        reply.resolve(std::move(result));
    }
    void refuse(int i, const QString &text)
    {
        Completion<DownloadBatchResult> reply = batches.at(i).reply;
        reply.fail(AppFailure(text));
    }
    // Answers every chunk and listing still held, so that no waiting step outlives a test.
    void settleAll()
    {
        for (Batch &batch : batches) {
            if (!batch.reply.settled())
                batch.reply.resolve(DownloadBatchResult{});
        }
        for (Completion<QList<DownloadJob>> &call : downloadCalls) {
            if (!call.settled())
                call.resolve(QList<DownloadJob>{});
        }
    }
    void list(int i, QList<DownloadJob> listing)
    {
        Completion<QList<DownloadJob>> reply = downloadCalls.at(i);
        reply.resolve(std::move(listing));
    }
    void failList(int i, const QString &text)
    {
        Completion<QList<DownloadJob>> reply = downloadCalls.at(i);
        reply.fail(AppFailure(text));
    }
};

} // namespace test
