#pragma once

#include "core/danmaku_page.h"
#include "core/download_job.h"
#include "core/drama.h"
#include "core/json.h"
#include "core/playback_plan.h"
#include "core/source_status.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

class CatalogUpdates;
class CoreSettings;
class FeedReader;

// The result of a batch download command: the job ids done, and a message for each id that failed.
struct DownloadBatchResult {
    QStringList completed;
    // (job id, message), in the reply's order; each id once.
    QList<std::pair<QString, QString>> failures;

    // "completed" (a list, absent meaning empty; only its text elements kept) and "failures" (an object, absent
    // meaning empty; keys and values as text, in the reply's order); any other shape is a format error.
    [[nodiscard]] static DownloadBatchResult fromJson(const Json &object);

    friend bool operator==(const DownloadBatchResult &, const DownloadBatchResult &) = default;
};

// An asynchronous hook awaited before download, source, media and storage work; nothing here runs a separate
// background service, so it completes at once.
QCoro::Task<> ensureBackgroundService();

// The interface through which every screen and service reaches drama data, playback, danmaku, downloads and
// source jobs. Each repository owns its CatalogUpdates. Operations an implementation does not override keep
// the defaults below.
class AppRepository : public QObject
{
    Q_OBJECT

public:
    explicit AppRepository(QObject *parent = nullptr);
    ~AppRepository() override;

    [[nodiscard]] CatalogUpdates *updates() const { return m_updates.get(); }

    virtual QCoro::Task<QString> cover(Drama drama, bool force = false) = 0;
    virtual QCoro::Task<DramaDetail> detail(Drama drama) = 0;
    virtual QCoro::Task<PlaybackPlan> resolve(Drama drama, Episode episode, int quality) = 0;
    virtual QCoro::Task<PlaybackPlan> resolveOnline(Drama drama, Episode episode, int quality) = 0;
    virtual QCoro::Task<std::optional<PlaybackPlan>> localPlayback(Drama drama, Episode episode) = 0;
    virtual QCoro::Task<PlaybackPlan> fallback(PlaybackPlan plan) = 0;
    virtual QCoro::Task<> cancelPlayback() = 0;
    virtual QCoro::Task<> release(QString session) = 0;

    virtual QCoro::Task<std::optional<PlaybackPlan>> preload(Drama drama, Episode episode, int quality);
    virtual QCoro::Task<> cancelPreload();
    virtual QCoro::Task<DanmakuPage> danmaku(PlaybackPlan plan, qint64 startMs, qint64 durationMs);
    virtual QCoro::Task<> cancelDanmaku();

    virtual QCoro::Task<QList<DownloadJob>> downloads();
    virtual QCoro::Task<Json> storage();
    virtual QCoro::Task<QString> downloadDirectory();
    virtual QCoro::Task<qint64> enqueueDownloads(DramaDetail detail, QList<Episode> episodes, int quality);
    virtual QCoro::Task<qint64> updateDownloadCollection(DramaDetail detail, QList<Episode> episodes, int quality);
    virtual QCoro::Task<> controlDownloads(QString command, QString jobId = {});
    virtual QCoro::Task<DownloadBatchResult> controlDownloadBatch(QString command, QStringList jobIds,
                                                                  QMap<QString, QString> expectedVersions = {});
    virtual QCoro::Task<qint64> workLease(QString jobId, QString command);

    // Fresh fields a listing lacked; nothing for a drama that needs none (and from a repository that cannot).
    virtual QCoro::Task<std::optional<Drama>> supplementMetadata(Drama drama);
    // Whether downloads can be queued here for the active user.
    [[nodiscard]] virtual bool supportsDownloads() const { return false; }

    virtual QCoro::Task<SourceStatus> sourceStatus(QString source);
    virtual QCoro::Task<SourceStatus> startSourceJob(QString source, QString command,
                                                     std::optional<Drama> drama = std::nullopt);
    virtual QCoro::Task<SourceStatus> cancelSourceJob(QString source);
    // True only for the repository over one finished local media file: it keeps the source defaults above, and
    // the sources page offers it no job at all.
    [[nodiscard]] virtual bool isLocalFileRepository() const { return false; }

    // The roles only some repositories play, none here: a screen asks for the one it needs and does without
    // when it is missing.
    [[nodiscard]] virtual FeedReader *feeds() { return nullptr; }
    [[nodiscard]] virtual CoreSettings *coreSettings() { return nullptr; }

private:
    std::unique_ptr<CatalogUpdates> m_updates;
};
