#pragma once

#include "core/app_repository.h"
#include "core/download_job.h"
#include "core/stale_step.h"
#include "media/download_collections.h"
#include "store/store_binding.h"
#include "ui/keyed_list_model.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class Ticker;

// The download list: every job the core reports, one collection per drama, filtered and searched, with actions
// per collection, per episode and for the whole queue, a multi-select mode whose batches go to the core 500 jobs
// at a time, the update of one drama and local playback of finished episodes. It polls the core every 2 s from
// `open` to `close`. It serves the user that was active when it opened: after a switch, a lock or a lost download
// right (`allowed` false) it changes nothing any more.
//
// The rows ("collection-<drama id>" cards, "download-task-<job id>" episodes under an expanded card) are rebuilt
// only when the jobs, a filter, the search, the expansion or the selection change; a poll that moves only
// progress changes those rows' values and nothing else.
class DownloadsScreen : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(DownloadsController)

    Q_PROPERTY(AppRepository *repository READ repository WRITE setRepository NOTIFY configured)
    Q_PROPERTY(LocalStore *store READ store WRITE setStore NOTIFY configured)
    Q_PROPERTY(bool embedded READ embedded WRITE setEmbedded NOTIFY configured)
    // The remove question starts on "保留" in television mode.
    Q_PROPERTY(bool television MEMBER m_television NOTIFY configured)
    Q_PROPERTY(DownloadCollectionUpdater *updater READ updater NOTIFY configured)
    Q_PROPERTY(KeyedListModel *rows READ rows CONSTANT)

    Q_PROPERTY(bool allowed READ allowed NOTIFY allowedChanged)
    Q_PROPERTY(QString title READ title NOTIFY stateChanged)
    Q_PROPERTY(bool selecting READ selecting NOTIFY stateChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY stateChanged)
    Q_PROPERTY(bool batchRunning READ batchRunning NOTIFY stateChanged)
    Q_PROPERTY(QString progress READ progress NOTIFY stateChanged)
    Q_PROPERTY(bool retryFailedVisible READ retryFailedVisible NOTIFY stateChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    // "loading", "failed" (no jobs and a failed refresh), "list" or "empty".
    Q_PROPERTY(QString body READ body NOTIFY stateChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY stateChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY stateChanged)
    Q_PROPERTY(QString status READ status NOTIFY stateChanged)
    Q_PROPERTY(QString dramaStatus READ dramaStatus NOTIFY stateChanged)
    // A filter other than the default is in force.
    Q_PROPERTY(bool filtered READ filtered NOTIFY stateChanged)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY stateChanged)
    // The batch's progress while one runs, else the updater's status line; shown while either runs.
    Q_PROPERTY(bool working READ working NOTIFY stateChanged)
    Q_PROPERTY(QString workLine READ workLine NOTIFY stateChanged)

public:
    // Job ids per request to the core.
    static constexpr qsizetype kChunk = 500;
    static constexpr qint64 kPollMs = 2000;

    explicit DownloadsScreen(QObject *parent = nullptr);
    ~DownloadsScreen() override;

    [[nodiscard]] AppRepository *repository() const { return m_repository; }
    void setRepository(AppRepository *repository);
    [[nodiscard]] LocalStore *store() const { return m_store; }
    void setStore(LocalStore *store);
    [[nodiscard]] bool embedded() const { return m_embedded; }
    void setEmbedded(bool embedded);
    [[nodiscard]] DownloadCollectionUpdater *updater() const { return m_updater; }
    [[nodiscard]] KeyedListModel *rows() const { return m_rows; }

    // The user the page opened for is still the store's, and may download.
    [[nodiscard]] bool allowed() const;
    [[nodiscard]] QString title() const;
    [[nodiscard]] bool selecting() const { return m_selecting; }
    [[nodiscard]] int selectedCount() const { return int(m_selected.size()); }
    [[nodiscard]] const QSet<QString> &selected() const { return m_selected; }
    [[nodiscard]] const QSet<QString> &expanded() const { return m_expanded; }
    [[nodiscard]] bool batchRunning() const { return m_batchRunning; }
    [[nodiscard]] const QString &progress() const { return m_progress; }
    [[nodiscard]] bool retryFailedVisible() const { return !m_failedCommand.isEmpty(); }
    [[nodiscard]] const QString &failedCommand() const { return m_failedCommand; }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool refreshing() const { return m_refreshing; }
    [[nodiscard]] bool opening() const { return m_opening; }
    [[nodiscard]] const QString &error() const { return m_error; }
    [[nodiscard]] QString body() const;
    [[nodiscard]] QString emptyTitle() const;
    [[nodiscard]] QString summary() const;
    [[nodiscard]] const QString &status() const { return m_status; }
    [[nodiscard]] const QString &dramaStatus() const { return m_dramaStatus; }
    [[nodiscard]] bool filtered() const;
    [[nodiscard]] const QString &search() const { return m_search; }
    void setSearch(const QString &search);
    [[nodiscard]] bool working() const;
    [[nodiscard]] QString workLine() const;
    [[nodiscard]] const QList<DownloadJob> &jobs() const { return m_jobs; }
    [[nodiscard]] const QList<DownloadCollection> &collections() const { return m_collections; }

    // Reads the jobs and starts the poll. Once.
    Q_INVOKABLE void open();
    // Stops the poll, the running batch after its chunk and the updater. For good.
    Q_INVOKABLE void close();

    // Sets both filters ("all", "pending", "active", "paused", "failed", "completed", "archived"; "", "ongoing",
    // "finished").
    void setFilters(const QString &status, const QString &dramaStatus);

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void toggleExpanded(const QString &dramaId);
    Q_INVOKABLE void startSelecting();
    Q_INVOKABLE void leaveSelecting();
    // "全选当前": every job the filters and the search list.
    Q_INVOKABLE void selectListed();
    Q_INVOKABLE void selectCollection(const QString &dramaId);
    Q_INVOKABLE void selectJob(const QString &jobId);
    // A tap on an episode row.
    Q_INVOKABLE void tapJob(const QString &jobId);
    // A command of a collection's menu over its listed jobs; "update" brings the drama up to date.
    Q_INVOKABLE void collectionCommand(const QString &dramaId, const QString &command);
    // A command of an episode's menu; "play" plays it.
    Q_INVOKABLE void jobCommand(const QString &jobId, const QString &command);
    // The queue menu: a command over every job the core reported; "refresh" reads them again.
    Q_INVOKABLE void queueCommand(const QString &command);
    // The batch bar: a command over the selected jobs, those the filters hide included.
    Q_INVOKABLE void selectedCommand(const QString &command);
    Q_INVOKABLE void retryFailed();
    Q_INVOKABLE void stopBatch();
    Q_INVOKABLE void stopUpdate();
    Q_INVOKABLE void chooseFilters();
    Q_INVOKABLE void openLocalMedia();

    QCoro::Task<> refreshJobs();
    QCoro::Task<> batch(QString command, QList<DownloadJob> jobs);
    QCoro::Task<> filters();
    QCoro::Task<> update(Drama drama);
    QCoro::Task<> play(DownloadJob job);

    // The jobs a batch command takes, in the given order.
    [[nodiscard]] static QList<DownloadJob> targets(const QString &command, const QList<DownloadJob> &jobs);
    // The remove question's title and text for `jobs` taken by "remove".
    [[nodiscard]] static std::pair<QString, QString> removeQuestion(const QList<DownloadJob> &jobs);

Q_SIGNALS:
    void configured();
    void allowedChanged();
    void stateChanged();

private:
    // Not closed yet.
    [[nodiscard]] bool mounted() const { return !m_closed; }
    [[nodiscard]] bool epochHolds() const;
    void storeChanged();
    // Recomputes the collections and the rows.
    void rebuild();
    void select(const QStringList &ids);
    void message(const QString &text) const;
    [[nodiscard]] const DownloadJob *jobOf(const QString &jobId) const;
    [[nodiscard]] const DownloadCollection *collectionOf(const QString &dramaId) const;
    [[nodiscard]] QList<DownloadJob> selectedJobs() const;

    QPointer<AppRepository> m_repository;
    StoreBinding m_store{this, LocalStore::Change::Profiles, [this] { storeChanged(); }};
    bool m_embedded = false;
    bool m_television = false;
    DownloadCollectionUpdater *m_updater = nullptr;
    KeyedListModel *m_rows = nullptr;
    Ticker *m_poll = nullptr;
    // The user the page opened for.
    StaleStepGuard m_user;
    bool m_opened = false;
    bool m_closed = false;
    bool m_wasAllowed = false;

    QList<DownloadJob> m_jobs;
    QList<DownloadCollection> m_collections;
    QSet<QString> m_selected;
    QSet<QString> m_expanded;
    bool m_loading = true;
    bool m_refreshing = false;
    bool m_opening = false;
    bool m_selecting = false;
    bool m_batchRunning = false;
    bool m_stopRequested = false;
    QString m_error;
    QString m_failedCommand;
    QString m_status = QStringLiteral("all");
    QString m_dramaStatus;
    QString m_progress;
    QString m_search;
};
