#pragma once

#include "core/drama.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class AppRepository;
class LocalStore;

// One drama of a batch download: its detail once read, whether it is ticked, and what adding its episodes did.
class BatchDownloadItem
{
public:
    explicit BatchDownloadItem(Drama drama) : drama(std::move(drama)) {}

    Drama drama;
    std::optional<DramaDetail> detail;
    bool selected = true;
    bool reading = false;
    // Why reading or adding failed; empty when nothing failed.
    QString error;
    // Episodes that became new download jobs, and those sent that the core already had.
    int added = 0;
    int existing = 0;
    // Episodes sent to the core successfully.
    QSet<qint64> submittedNumbers;

    // The detail's episodes, VIP ones left out unless `includeVip`, one per number (a later one replaces an
    // earlier one), by number.
    [[nodiscard]] QList<Episode> episodes(bool includeVip) const;
    // `episodes` without those already sent.
    [[nodiscard]] QList<Episode> pending(bool includeVip) const;
};

// Up to 50 dramas picked on the home screen: reads each one's episodes, refreshes their stored records, then
// queues the episodes of every ticked drama as downloads in chunks of 500, counting per drama what was new and
// what the core already had. Either step can be stopped between dramas and chunks and continued; once adding has
// started, the selection, the VIP choice and the quality stay as they were, so that continuing sends exactly what
// the first run would have. Nothing is notified after `dispose`.
class BatchDownloads : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype kMaxDramas = 50;
    static constexpr qsizetype kChunk = 500;

    // Fails with an AppFailure over 50 distinct dramas; a drama given twice keeps its first place and the later
    // record.
    BatchDownloads(AppRepository *repository, LocalStore *store, const QList<Drama> &dramas, QObject *parent = nullptr);
    ~BatchDownloads() override;

    [[nodiscard]] const std::vector<std::unique_ptr<BatchDownloadItem>> &items() const { return m_items; }
    [[nodiscard]] bool preparing() const { return m_preparing; }
    [[nodiscard]] bool submitting() const { return m_submitting; }
    [[nodiscard]] bool stopped() const { return m_stopped; }
    [[nodiscard]] bool submitted() const { return m_submitted; }
    [[nodiscard]] bool includeVip() const { return m_includeVip; }
    [[nodiscard]] int quality() const { return m_quality; }
    // A warning line for the page: the records could not be saved.
    [[nodiscard]] const QString &message() const { return m_message; }
    // The drama being read or added, or null.
    [[nodiscard]] const BatchDownloadItem *current() const { return m_current; }

    [[nodiscard]] int pendingEpisodes() const;
    [[nodiscard]] int added() const;
    [[nodiscard]] int existing() const;
    // Selected dramas without a detail, and selected dramas with an error.
    [[nodiscard]] int unread() const;
    [[nodiscard]] int failures() const;

    // Both return at once while either runs.
    QCoro::Task<> prepare();
    QCoro::Task<> submit();
    void stop();
    // Only before adding has started and while no step runs; `item` is one of `items`.
    void select(const BatchDownloadItem *item, bool value);
    void setIncludeVip(bool value);
    // 0 (automatic), 1080, 720 or 480.
    void setQuality(int value);
    void dispose();
    // Not disposed, downloads supported and allowed, and the user the model was made for.
    [[nodiscard]] bool valid() const;

Q_SIGNALS:
    void changed();

private:
    // `valid` without the disposal, which the steps check on their own.
    [[nodiscard]] bool accessHolds() const;
    [[nodiscard]] bool allows(const Drama &drama) const;
    [[nodiscard]] bool adjustable() const;
    void notify();

    QPointer<AppRepository> m_repository;
    QPointer<LocalStore> m_store;
    std::vector<std::unique_ptr<BatchDownloadItem>> m_items;
    qint64 m_storeEpoch = 0;
    bool m_disposed = false;
    bool m_preparing = false;
    bool m_submitting = false;
    bool m_stopRequested = false;
    bool m_stopped = false;
    bool m_submitted = false;
    bool m_includeVip = false;
    int m_quality = 0;
    QString m_message;
    BatchDownloadItem *m_current = nullptr;
};
