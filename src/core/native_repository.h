#pragma once

#include "core/app_repository.h"
#include "core/catalog_page.h"
#include "core/completion.h"
#include "core/core_bridge.h"
#include "core/core_settings.h"
#include "core/danmaku_page.h"
#include "core/download_job.h"
#include "core/drama.h"
#include "core/feed_reader.h"
#include "core/json.h"
#include "core/playback_plan.h"
#include "core/ranking.h"
#include "core/resource_settings.h"
#include "core/source_status.h"
#include "core/store_access.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// The repository over the native core. Every operation builds a request map and sends it through the gate
// `call` (or a keyed read `read`), which checks the user's rights, bounds the exchange by the action's
// time-out, reads the reply envelope and refuses a reply that arrives after the user has changed.
class NativeRepository : public AppRepository, public FeedReader, public CoreSettings
{
    Q_OBJECT

public:
    explicit NativeRepository(bool background = false, QObject *parent = nullptr);
    ~NativeRepository() override;

    [[nodiscard]] bool background() const { return m_background; }
    // The attached store; none for the self-test and background instances, which pass every store check.
    [[nodiscard]] StoreAccess *store() const { return m_store; }
    void setStore(StoreAccess *store) { m_store = store; }

    // Sends "initialize" with the application-support directory and checks the core's build variant.
    QCoro::Task<> initialize();

    [[nodiscard]] bool supportsDownloads() const override;
    [[nodiscard]] FeedReader *feeds() override { return this; }
    [[nodiscard]] CoreSettings *coreSettings() override { return this; }

    // Catalogue and search.
    QCoro::Task<CatalogPage> catalog(QString source, QString category = {}, bool force = false, qint64 page = 1,
                                     QString query = {}) override;
    QCoro::Task<CatalogPage> cached(QString source, QString category = {}) override;
    QCoro::Task<QList<CatalogCategory>> categories(QString source, bool force = false) override;
    QCoro::Task<QStringList> suggestions(QString query) override;
    QCoro::Task<CatalogPage> recommendations(QString category, bool force = false, bool more = false) override;
    QCoro::Task<QList<RankingBoard>> rankingBoards() override;
    QCoro::Task<RankingPage> rankings(QString board, bool force = false, qint64 page = 1) override;
    QCoro::Task<> cancelCatalog() override;
    QCoro::Task<> cancelSuggestions() override;
    QCoro::Task<> cancelRecommendations() override;

    // Drama data.
    QCoro::Task<QString> cover(Drama drama, bool force = false) override;
    QCoro::Task<DramaDetail> detail(Drama drama) override;
    QCoro::Task<std::optional<Drama>> supplementMetadata(Drama drama) override;

    // Playback.
    QCoro::Task<PlaybackPlan> resolve(Drama drama, Episode episode, int quality) override;
    QCoro::Task<PlaybackPlan> resolveOnline(Drama drama, Episode episode, int quality) override;
    QCoro::Task<std::optional<PlaybackPlan>> localPlayback(Drama drama, Episode episode) override;
    QCoro::Task<PlaybackPlan> fallback(PlaybackPlan plan) override;
    QCoro::Task<> cancelPlayback() override;
    QCoro::Task<> release(QString session) override;
    QCoro::Task<std::optional<PlaybackPlan>> preload(Drama drama, Episode episode, int quality) override;
    QCoro::Task<> cancelPreload() override;
    QCoro::Task<PlaybackPlan> prepareHandoff(Drama drama, Episode episode, int quality);
    QCoro::Task<> cancelHandoff();
    QCoro::Task<DanmakuPage> danmaku(PlaybackPlan plan, qint64 startMs, qint64 durationMs) override;
    QCoro::Task<> cancelDanmaku() override;

    // Downloads and storage.
    QCoro::Task<QList<DownloadJob>> downloads() override;
    QCoro::Task<Json> storage() override;
    QCoro::Task<QString> downloadDirectory() override;
    QCoro::Task<qint64> enqueueDownloads(DramaDetail detail, QList<Episode> episodes, int quality) override;
    QCoro::Task<qint64> updateDownloadCollection(DramaDetail detail, QList<Episode> episodes, int quality) override;
    QCoro::Task<> controlDownloads(QString command, QString jobId = {}) override;
    QCoro::Task<DownloadBatchResult> controlDownloadBatch(QString command, QStringList jobIds,
                                                          QMap<QString, QString> expectedVersions = {}) override;
    QCoro::Task<> moveDownloads(QString directory) override;
    QCoro::Task<qint64> workLease(QString jobId, QString command) override;

    // Source jobs.
    QCoro::Task<SourceStatus> sourceStatus(QString source) override;
    QCoro::Task<SourceStatus> startSourceJob(QString source, QString command,
                                             std::optional<Drama> drama = std::nullopt) override;
    QCoro::Task<SourceStatus> cancelSourceJob(QString source) override;

    // Settings held by the core.
    QCoro::Task<ResourceSettings> resourceSettings() override;
    QCoro::Task<ResourceSettings> saveResourceSettings(ResourceSettings settings) override;

    // LAN transport: {"action": "lan", "command", "lan": payload}, with `payload` JSON object text sent as it is
    // and the reply's "data" object text handed back as the core wrote it, so that a peer's bytes (a lone surrogate
    // escape, 12.0) cross unchanged. The gate's lock and epoch checks, exemptions and time-out hold.
    QCoro::Task<std::string> lan(QString command, std::string payload);

    // The gate. Returns the reply's "data" object as `reader` (run on the request's own thread, see
    // CoreBridge::DataReader) left it.
    QCoro::Task<Json> call(Json request, CoreBridge::DataReader reader = {});

    [[nodiscard]] const QString &instanceId() const { return m_instanceId; }
    // The live keyed reads (key, sequence), oldest first.
    [[nodiscard]] const std::vector<std::pair<QString, qint64>> &activeReads() const { return m_activeReads; }
    [[nodiscard]] qint64 playbackSequence() const { return m_playbackSequence; }

    [[nodiscard]] static qint64 timeoutFor(const std::string &action);
    [[nodiscard]] static bool isExempt(const Json &request);

protected:
    // The access epoch as the gate compares it: the store's epoch, or none without a store.
    [[nodiscard]] std::optional<qint64> epoch() const;
    qint64 nextPlaybackSequence() { return ++m_playbackSequence; }

private:
    QCoro::Task<Json> gate(Json request, CoreBridge::DataReader reader);
    // A keyed read: tagged with this instance's session for `key` and a fresh sequence.
    QCoro::Task<Json> read(QString key, Json request, CoreBridge::DataReader reader = {});
    // Asks the core to cancel every unfinished keyed read whose key begins with `prefix`.
    QCoro::Task<> cancelReads(QString prefix);

    void authorize(const QString &source, bool download = false) const;
    void downloadPermission() const;
    void adminPermission() const;
    QCoro::Task<PlaybackPlan> playbackRead(QString key, const char *action, Drama drama, Episode episode, int quality);
    QCoro::Task<qint64> enqueue(DramaDetail detail, QList<Episode> episodes, int quality, bool force);
    void requireEpoch(const std::optional<qint64> &before) const;
    void finishRead(const QString &key, qint64 sequence);

    bool m_background = false;
    StoreAccess *m_store = nullptr;
    QString m_instanceId;
    qint64 m_readSequence = 0;
    std::vector<std::pair<QString, qint64>> m_activeReads;
    qint64 m_playbackSequence = 0;
    // Moves that outlived their time-out, waiting for the core's real answer before their lease ends. Shared with
    // the exchanges in flight, which may answer after the repository is gone.
    std::shared_ptr<std::vector<Completion<void>>> m_moveWaiters;
};
