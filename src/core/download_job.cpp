/*
 * Reads download jobs from the core's JSON and derives the labels, state groups and file key shown
 * for them. The single and list readers all end in readJob; they differ only in whether the
 * chapter is copied or moved out of the reply.
 */
#include "core/download_job.h"

#include "core/record_json.h"

#include <algorithm>

namespace {

// The chapter comes in separately because the moving reader has already taken it out of `object`;
// it must not be looked up there again.
DownloadJob readJob(const Json &object, Json chapter)
{
    DownloadJob job;
    job.id = json::text(object, "id");
    job.drama = Drama::fromJson(records::object(object, "drama"));
    // "index" stands in for the episode's number and title where the chapter has none.
    job.episode = Episode::fromJson(std::move(chapter), records::integer(object, "index"));
    job.state = json::text(object, "state", QStringLiteral("failed"));
    job.bytes = records::integer(object, "bytes");
    job.actualQuality = records::integer(object, "actualQuality");
    job.created = records::integer(object, "created");
    job.revision = records::integer(object, "revision");
    // Keeps the 0 to 1 range that the field promises: 1.7 becomes 1.
    job.progress = std::clamp(json::number(object, "progress"), 0.0, 1.0);
    job.error = json::text(object, "error");
    job.archived = records::flag(object, "archived");
    return job;
}

} // namespace

DownloadJob DownloadJob::fromJson(const Json &object)
{
    records::requireObject(object);
    return readJob(object, records::object(object, "chapter"));
}

QList<DownloadJob> DownloadJob::listFromJson(const Json &data)
{
    QList<DownloadJob> jobs;
    if (const Json *list = records::list(data, "jobs")) {
        jobs.reserve(qsizetype(list->size()));
        for (const Json &job : *list) {
            if (job.is_object())
                jobs.append(fromJson(job));
        }
    }
    return jobs;
}

QList<DownloadJob> DownloadJob::listFromJson(Json &&data)
{
    QList<DownloadJob> jobs;
    // Checked first because the non-const data["jobs"] would insert a null member when none
    // exists.
    if (records::list(data, "jobs") != nullptr) {
        Json &list = data["jobs"];
        jobs.reserve(qsizetype(list.size()));
        for (Json &job : list) {
            if (!job.is_object())
                continue;
            // Checked before it is taken, so that a malformed job fails as it would when copied.
            (void)records::object(job, "chapter");
            Json chapter = std::move(job["chapter"]);
            jobs.append(readJob(job, std::move(chapter)));
        }
    }
    return jobs;
}

// A state unknown here gets the last label and belongs to none of the groups below.
QString DownloadJob::stateLabel() const
{
    if (state == u"queued")
        return QStringLiteral("等待下载");
    if (state == u"downloading")
        return QStringLiteral("正在下载");
    if (state == u"paused")
        return QStringLiteral("已暂停");
    if (state == u"failed")
        return QStringLiteral("下载失败");
    if (state == u"completed")
        return QStringLiteral("已下载");
    if (state == u"removing")
        return QStringLiteral("正在取消");
    return QStringLiteral("等待更新");
}

// "removing" is neither active, resumable nor completed, so a job being cancelled falls outside
// all three.
bool DownloadJob::active() const
{
    return state == u"queued" || state == u"downloading";
}

bool DownloadJob::resumable() const
{
    return state == u"paused" || state == u"failed";
}

bool DownloadJob::completed() const
{
    return state == u"completed";
}

// Created 1700, bytes 2048 and quality 720 give "1700-2048-720"; revision 2 appends "-2", while a
// revision below 1 adds nothing.
QString DownloadJob::versionKey() const
{
    QString key = QStringLiteral("%1-%2-%3").arg(created).arg(bytes).arg(actualQuality);
    if (revision >= 1)
        key += QLatin1Char('-') + QString::number(revision);
    return key;
}
