#pragma once

#include "core/download_job.h"
#include "core/drama.h"
#include "core/stale_step.h"
#include "store/store_binding.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class AppRepository;

// The download jobs of one drama that a filter kept. A view over the list it was made from, which it shares
// rather than copies: the list is filtered again at every poll, and copying thousands of jobs (each with its
// drama record and raw chapter) would cost many times the filtering itself.
class DownloadCollection
{
    Q_GADGET
    Q_PROPERTY(Drama drama READ drama CONSTANT)
    Q_PROPERTY(QVariantList jobs READ jobList CONSTANT)
    Q_PROPERTY(int size READ sizeValue CONSTANT)
    Q_PROPERTY(int completed READ completed CONSTANT)
    Q_PROPERTY(int active READ active CONSTANT)
    Q_PROPERTY(int failed READ failed CONSTANT)
    Q_PROPERTY(qint64 bytes READ bytes CONSTANT)

public:
    DownloadCollection() = default;
    // The jobs of `listing` at `members`, in that order; the drama record is that of `first`.
    DownloadCollection(QList<DownloadJob> listing, qsizetype first, QList<qsizetype> members);

    // The record of the drama's first job in the list the collection was made from.
    [[nodiscard]] const Drama &drama() const;
    [[nodiscard]] qsizetype size() const { return m_members.size(); }
    // By episode number ascending.
    [[nodiscard]] const DownloadJob &job(qsizetype i) const { return m_listing.at(m_members.at(i)); }
    // A copy of every job, in order.
    [[nodiscard]] QList<DownloadJob> jobs() const;
    [[nodiscard]] QStringList jobIds() const;

    [[nodiscard]] int completed() const;
    // Queued or downloading.
    [[nodiscard]] int active() const;
    [[nodiscard]] int failed() const;
    [[nodiscard]] qint64 bytes() const;

    [[nodiscard]] QVariantList jobList() const;

    friend bool operator==(const DownloadCollection &a, const DownloadCollection &b);

private:
    [[nodiscard]] int sizeValue() const { return int(size()); }
    template<typename Predicate>
    [[nodiscard]] int count(Predicate predicate) const;

    // Never changed, so never detached from the list the caller holds.
    QList<DownloadJob> m_listing;
    qsizetype m_first = -1;
    QList<qsizetype> m_members;
};

// The download list as the screen shows it: the jobs that pass the filters, one collection per drama, the
// collection with the newest job first.
// - `status`: "all", "pending" (not completed), "active", "completed", "archived", or a state compared as is;
//   archived jobs show under "archived" only, whatever their state.
// - `query`: words split at white space, each to be found in the lower-cased title, source name and category.
// - `dramaStatus`: empty for any, else the release status ("finished" also takes "completed").
[[nodiscard]] QList<DownloadCollection> downloadCollections(const QList<DownloadJob> &jobs, const QString &status,
                                                            const QString &query, const QString &dramaStatus);

// Brings one drama's downloads up to date: reads the drama again, publishes the fresh record and queues every
// episode the core does not have yet, 500 at a time. It serves the user that was active when it was made; a
// switch, a lost download right or source, `cancel` or `dispose` stops it before its next step, and what reached
// the core stays queued. Listeners hear when an update starts, at each chunk and when it ends, never after
// `dispose`.
class DownloadCollectionUpdater : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the download list makes its updater")

    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    // Empty unless the last update failed.
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(qint64 added READ added NOTIFY changed)
    Q_PROPERTY(bool valid READ valid NOTIFY changed)

public:
    // Chunks of at most this many episodes per request.
    static constexpr qsizetype kChunk = 500;

    DownloadCollectionUpdater(AppRepository *repository, LocalStore *store, QObject *parent = nullptr);
    ~DownloadCollectionUpdater() override;

    [[nodiscard]] bool running() const { return m_running; }
    // The status line of the current or last update.
    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const QString &error() const { return m_error; }
    // Episodes the current or last update added.
    [[nodiscard]] qint64 added() const { return m_added; }
    // Not disposed, the user it was made for is still the store's, and that user may download.
    [[nodiscard]] bool valid() const;

    // Ends when the update has; never fails, the outcome is in `message`, `error` and `added`. Does nothing while
    // an update runs or when not valid.
    QCoro::Task<> update(Drama drama);
    // Stops the running update before its next step.
    Q_INVOKABLE void cancel();
    // Stops for good and notifies no more.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> steps(Drama drama);
    // Fails with the stop message unless the update may go on for the source.
    void check(const QString &source) const;
    void notify();
    void storeChanged();

    QPointer<AppRepository> m_repository;
    StoreBinding m_store{this, LocalStore::Change::Profiles, [this] { storeChanged(); }};
    // The user the updater was made for.
    StaleStepGuard m_user;
    bool m_disposed = false;
    bool m_cancelled = false;
    bool m_running = false;
    // What `valid` was when last announced.
    bool m_wasValid = false;
    QString m_message;
    QString m_error;
    qint64 m_added = 0;
};
