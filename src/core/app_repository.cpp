/*
 * Supplies the defaults of the repository interface and the parser for batch download replies.
 * Operations without a backend either complete with an empty value or throw an AppFailure with a
 * message for the user. Some defaults are built on other virtual methods: downloadDirectory reads
 * storage, updateDownloadCollection forwards to enqueueDownloads, and controlDownloadBatch calls
 * controlDownloads per job, so overriding the inner method also changes what the outer one does.
 */
#include "core/app_repository.h"

#include "core/catalog_updates.h"
#include "core/danmaku_page.h"
#include "core/download_job.h"
#include "core/drama.h"
#include "core/failures.h"
#include "core/playback_plan.h"
#include "core/source_status.h"

DownloadBatchResult DownloadBatchResult::fromJson(const Json &object)
{
    DownloadBatchResult result;
    if (const Json *completed = json::find(object, "completed")) {
        if (!completed->is_array())
            throw FormatError(json::defaultFormatMessage());
        // Order and duplicates are kept: ["a", 3, "a"] gives "a", "a", with the number skipped
        // rather than rejected.
        for (const Json &id : *completed) {
            if (id.is_string())
                result.completed.append(json::toQString(id.get_ref<const std::string &>()));
        }
    }
    if (const Json *failures = json::find(object, "failures")) {
        if (!failures->is_object())
            throw FormatError(json::defaultFormatMessage());
        for (auto it = failures->begin(); it != failures->end(); ++it)
            result.failures.append({json::toQString(it.key()), json::toQString(json::textForm(it.value()))});
    }
    return result;
}

QCoro::Task<> ensureBackgroundService()
{
    co_return;
}

AppRepository::AppRepository(QObject *parent)
    : QObject(parent)
    , m_updates(std::make_unique<CatalogUpdates>())
{
}

// Defined here because the unique_ptr needs the complete CatalogUpdates type to delete it, and the
// header only declares that class.
AppRepository::~AppRepository() = default;

QCoro::Task<std::optional<PlaybackPlan>> AppRepository::preload(Drama, Episode, int)
{
    co_return std::nullopt;
}

QCoro::Task<> AppRepository::cancelPreload()
{
    co_return;
}

QCoro::Task<DanmakuPage> AppRepository::danmaku(PlaybackPlan, qint64, qint64)
{
    throw AppFailure(QStringLiteral("当前环境不支持弹幕"));
    // Never reached, but a co_return makes this function a coroutine: the failure is then stored
    // in the task and thrown where it is awaited, not from the call itself.
    co_return DanmakuPage();
}

QCoro::Task<> AppRepository::cancelDanmaku()
{
    co_return;
}

QCoro::Task<QList<DownloadJob>> AppRepository::downloads()
{
    co_return QList<DownloadJob>();
}

QCoro::Task<Json> AppRepository::storage()
{
    co_return Json::object();
}

QCoro::Task<QString> AppRepository::downloadDirectory()
{
    const Json data = co_await storage();
    const Json *directory = json::find(data, "directory");
    // A missing or non-text directory gives an empty string, as does the default storage().
    co_return directory && directory->is_string() ? json::toQString(directory->get_ref<const std::string &>()) : QString();
}

QCoro::Task<std::optional<Drama>> AppRepository::supplementMetadata(Drama)
{
    co_return std::nullopt;
}

QCoro::Task<qint64> AppRepository::enqueueDownloads(DramaDetail, QList<Episode>, int)
{
    throw AppFailure(QStringLiteral("当前环境不支持下载"));
    co_return 0;
}

QCoro::Task<qint64> AppRepository::updateDownloadCollection(DramaDetail detail, QList<Episode> episodes, int quality)
{
    co_return co_await enqueueDownloads(std::move(detail), std::move(episodes), quality);
}

QCoro::Task<> AppRepository::controlDownloads(QString, QString)
{
    co_return;
}

QCoro::Task<DownloadBatchResult> AppRepository::controlDownloadBatch(QString command, QStringList jobIds,
                                                                     QMap<QString, QString> expectedVersions)
{
    // Refused before any job is touched, since controlDownloads takes no version to compare with.
    if (!expectedVersions.isEmpty())
        throw AppFailure(QStringLiteral("当前环境不支持校验后清理原分集"));
    DownloadBatchResult result;
    // Ids already handled, whether they succeeded or failed: "a", "b", "a" runs two commands, and
    // each id lands in exactly one of the two result lists.
    QStringList seen;
    for (const QString &id : jobIds) {
        if (seen.contains(id))
            continue;
        seen.append(id);
        std::exception_ptr failure;
        try {
            // Commands run one after another in the given order. A failure is kept for its own id,
            // so the remaining ids still get their turn.
            co_await controlDownloads(command, id);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            result.failures.append({id, failureText(failure)});
        else
            result.completed.append(id);
    }
    co_return result;
}

QCoro::Task<qint64> AppRepository::workLease(QString, QString)
{
    co_return 0;
}

QCoro::Task<SourceStatus> AppRepository::sourceStatus(QString source)
{
    co_return SourceStatus::fromJson(Json{{"source", json::toStd(source)}});
}

QCoro::Task<SourceStatus> AppRepository::startSourceJob(QString, QString, std::optional<Drama>)
{
    throw AppFailure(QStringLiteral("当前环境不支持站源管理"));
    co_return SourceStatus();
}

QCoro::Task<SourceStatus> AppRepository::cancelSourceJob(QString)
{
    throw AppFailure(QStringLiteral("当前环境不支持站源管理"));
    co_return SourceStatus();
}
