/*
 * Drives the download list: it polls the repository for jobs, filters and groups them into
 * collections, and flattens those into keyed rows for the view. m_jobs is the full list as last
 * fetched, while m_collections and m_rows are derived from it by rebuild(), which has to run after
 * any change to jobs, filters, expansion or selection. Commands narrow their jobs through
 * targets() and go to the repository in chunks from batch(). The setters for repository and store
 * work only before open(), and close() is final. Every coroutine checks after a wait that the
 * screen still exists, is mounted and serves the same user before it goes on.
 */
#include "media/downloads_screen.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/failures.h"
#include "core/playback_launcher.h"
#include "core/watch_entry.h"
#include "store/local_store.h"
#include "ui/dialogs.h"
#include "ui/keyed_list_model.h"
#include "ui/app_navigator.h"
#include "ui/media_pages.h"
#include "ui/toaster.h"
#include "ui/widgets.h"

#include <QThreadPool>
#include <QVariantMap>

#include <algorithm>

namespace {

const QString kArchived = QStringLiteral("archived");

QString number(qint64 value)
{
    return QString::number(value);
}

// Collections and jobs share one model, so each kind gets its own prefix; a drama and a job with
// equal ids still have different keys.
QString collectionKey(const QString &dramaId)
{
    return QStringLiteral("collection-") + dramaId;
}

QString jobKey(const QString &jobId)
{
    return QStringLiteral("download-task-") + jobId;
}

// A list of thousands of jobs, each with its drama record and raw chapter, takes milliseconds to free: longer
// than the rest of a poll's work on the loop. Nothing else holds it once replaced, so a pool thread frees it.
void freeOffLoop(QList<DownloadJob> jobs)
{
    constexpr qsizetype kSmall = 200;
    // When another copy shares the data, dropping this one frees nothing, so handing it to a
    // thread would gain nothing either.
    if (jobs.size() < kSmall || !jobs.isDetached())
        return;
    // The assignment inside the task releases the jobs on the pool thread; the lambda is mutable
    // because it changes its captured list.
    QThreadPool::globalInstance()->start([jobs = std::move(jobs)]() mutable { jobs = {}; });
}

QVariantMap collectionEntry(const DownloadCollection &collection, bool expanded, qsizetype selected)
{
    const Drama &drama = collection.drama();
    QString subtitle = number(collection.completed()) + u'/' + number(collection.size()) + QStringLiteral(" 集已下载 · ")
                       + storageSize(collection.bytes());
    if (collection.active() >= 1)
        subtitle += QStringLiteral(" · ") + number(collection.active()) + QStringLiteral(" 项进行中");
    if (collection.failed() >= 1)
        subtitle += QStringLiteral(" · ") + number(collection.failed()) + QStringLiteral(" 项失败");
    // Qt.Unchecked, Qt.PartiallyChecked, Qt.Checked.
    const int check = selected == 0 ? 0 : selected == collection.size() ? 2 : 1;
    return {{QStringLiteral("kind"), QStringLiteral("collection")},
            {QStringLiteral("dramaId"), drama.id},
            {QStringLiteral("title"), drama.title},
            {QStringLiteral("subtitle"), subtitle},
            {QStringLiteral("expanded"), expanded},
            {QStringLiteral("checkState"), check}};
}

QVariantMap jobEntry(const DownloadJob &job, bool selected)
{
    QString title = QStringLiteral("第 ") + number(job.episode.number) + QStringLiteral(" 集");
    if (job.episode.vip)
        title += QStringLiteral(" · VIP");
    QString subtitle = job.archived ? QStringLiteral("已保留视频") : job.stateLabel();
    subtitle += QStringLiteral(" · ") + storageSize(job.bytes);
    // The quality is left out until a job reports one of at least 1.
    if (job.actualQuality >= 1)
        subtitle += QStringLiteral(" · ") + number(job.actualQuality) + u'P';
    // Kept in locals because each is used more than once below. Any state that is neither
    // completed nor failed, a paused one included, gets the downloading icon.
    const bool completed = job.completed();
    const bool active = job.active();
    return {{QStringLiteral("kind"), QStringLiteral("episode")},
            {QStringLiteral("jobId"), job.id},
            {QStringLiteral("title"), title},
            {QStringLiteral("subtitle"), subtitle},
            {QStringLiteral("error"), job.error},
            {QStringLiteral("icon"), completed ? QStringLiteral("completed")
                                     : job.state == u"failed" ? QStringLiteral("failed")
                                                               : QStringLiteral("downloading")},
            {QStringLiteral("selected"), selected},
            {QStringLiteral("completed"), completed},
            {QStringLiteral("active"), active},
            {QStringLiteral("resumable"), job.resumable()},
            {QStringLiteral("archived"), job.archived},
            {QStringLiteral("progress"), std::clamp(job.progress, 0.0, 1.0)},
            {QStringLiteral("indeterminate"), active && job.progress <= 0}};
}

} // namespace

DownloadsScreen::DownloadsScreen(QObject *parent) : QObject(parent), m_rows(new KeyedListModel(this)) {}

// Runs the same shutdown as an explicit close(); if that already happened, m_closed makes this
// call a no-op.
DownloadsScreen::~DownloadsScreen()
{
    close();
}

// Fixed once opened, because open() hands the repository to the updater.
void DownloadsScreen::setRepository(AppRepository *repository)
{
    if (m_opened || repository == m_repository)
        return;
    m_repository = repository;
    Q_EMIT configured();
}

void DownloadsScreen::setStore(LocalStore *store)
{
    if (m_opened)
        return;
    if (m_store.set(store))
        Q_EMIT configured();
}

void DownloadsScreen::setEmbedded(bool embedded)
{
    if (embedded == m_embedded)
        return;
    m_embedded = embedded;
    Q_EMIT configured();
}

// Before open() any store will do; afterwards the user captured in m_user must still be the
// current one. A switch of user therefore makes allowed() false for the rest of this screen's
// life.
bool DownloadsScreen::epochHolds() const
{
    return m_store && (!m_opened || m_user.holds());
}

bool DownloadsScreen::allowed() const
{
    return epochHolds() && m_store->canDownload();
}

void DownloadsScreen::storeChanged()
{
    // Compared with the last announced value, so store changes that do not affect the right to
    // download emit nothing.
    const bool now = allowed();
    if (now == m_wasAllowed)
        return;
    m_wasAllowed = now;
    Q_EMIT allowedChanged();
}

QString DownloadsScreen::title() const
{
    if (m_selecting)
        return QStringLiteral("已选 ") + number(m_selected.size()) + QStringLiteral(" 项");
    return QStringLiteral("下载合集");
}

// Picks which of four bodies the view shows. An error replaces the list only when there are no
// jobs to show; after a failed poll the earlier jobs stay visible.
QString DownloadsScreen::body() const
{
    if (m_loading)
        return QStringLiteral("loading");
    if (!m_error.isEmpty() && m_jobs.isEmpty())
        return QStringLiteral("failed");
    return m_rows->count() > 0 ? QStringLiteral("list") : QStringLiteral("empty");
}

// Tells an empty download list apart from one where the filters or the search hid every job.
QString DownloadsScreen::emptyTitle() const
{
    return m_jobs.isEmpty() ? QStringLiteral("还没有下载任务") : QStringLiteral("暂无符合条件的任务");
}

QString DownloadsScreen::summary() const
{
    // Counts what passed the filters, not all of m_jobs: two collections of 10 and 14 jobs give 2
    // and 24.
    qsizetype episodes = 0;
    for (const DownloadCollection &collection : m_collections)
        episodes += collection.size();
    QString text = number(m_collections.size()) + QStringLiteral(" 部 · ") + number(episodes) + QStringLiteral(" 集");
    if (m_status == kArchived)
        text += QStringLiteral(" · 已清理任务，视频仍保留");
    return text;
}

// The search text does not count as a filter here.
bool DownloadsScreen::filtered() const
{
    return m_status != u"all" || !m_dramaStatus.isEmpty();
}

void DownloadsScreen::setSearch(const QString &search)
{
    if (search == m_search)
        return;
    m_search = search;
    rebuild();
}

bool DownloadsScreen::working() const
{
    return m_batchRunning || (m_updater && m_updater->running());
}

// A running batch takes precedence over the updater's line, which otherwise also shows the result
// of the last update.
QString DownloadsScreen::workLine() const
{
    if (m_batchRunning)
        return m_progress;
    return m_updater ? m_updater->message() : QString();
}

// Works once: neither a second call nor a call after close() does anything.
void DownloadsScreen::open()
{
    if (m_opened || m_closed)
        return;
    m_opened = true;
    // Captured before allowed() is asked, because with m_opened set that answer depends on m_user.
    m_user = StaleStepGuard::of(this, m_store.data());
    m_wasAllowed = allowed();
    m_updater = new DownloadCollectionUpdater(m_repository, m_store, this);
    connect(m_updater, &DownloadCollectionUpdater::changed, this, &DownloadsScreen::stateChanged);
    Q_EMIT configured();
    // The first fetch starts right away instead of waiting for the first tick.
    refresh();
    m_poll = new Ticker(this);
    connect(m_poll, &Ticker::tick, this, &DownloadsScreen::refresh);
    m_poll->start(kPollMs);
}

// Ends polling, batch and update for good. A request already under way is not recalled; its
// coroutine finds the screen closed when it resumes.
void DownloadsScreen::close()
{
    if (m_closed)
        return;
    m_closed = true;
    // Makes a running batch() leave its loop before the next chunk.
    m_stopRequested = true;
    if (m_poll)
        m_poll->stop();
    m_store.set(nullptr);
    if (m_updater) {
        // Disconnected first, so nothing the updater does while shutting down reaches
        // stateChanged.
        disconnect(m_updater, nullptr, this, nullptr);
        m_updater->dispose();
    }
}

void DownloadsScreen::message(const QString &text) const
{
    if (mounted())
        Toaster::instance().show(text);
}

void DownloadsScreen::refresh()
{
    fireAndForget(refreshJobs());
}

// Fetches the job list and rebuilds the rows. Only one fetch runs at a time: a poll or command
// that asks during another returns at once, so slow answers do not pile up.
QCoro::Task<> DownloadsScreen::refreshJobs()
{
    if (m_refreshing || !allowed() || !m_repository || !mounted())
        co_return;
    const QPointer<DownloadsScreen> self(this);
    const QPointer<AppRepository> repository = m_repository;
    m_refreshing = true;
    std::optional<QList<DownloadJob>> jobs;
    QString failure;
    try {
        jobs = co_await repository->downloads();
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    // The screen may have been destroyed during the wait, so this check precedes every use of a
    // member.
    if (!self)
        co_return;
    m_refreshing = false;
    if (!mounted())
        co_return;
    QList<DownloadJob> previous;
    // An answer that arrives after the user changed is dropped, and m_jobs stays as it was.
    if (allowed()) {
        if (jobs) {
            // The old list is held until after rebuild(), because the current collections still
            // share its data. Only once they are replaced can freeOffLoop() find it unshared.
            previous = std::exchange(m_jobs, std::move(*jobs));
            // Forgets selected ids whose jobs are gone, so the count in the title and later
            // commands cover existing jobs only.
            if (!m_selected.isEmpty()) {
                QSet<QString> listed;
                listed.reserve(m_jobs.size());
                for (const DownloadJob &job : std::as_const(m_jobs))
                    listed.insert(job.id);
                m_selected.intersect(listed);
            }
            m_error.clear();
        } else {
            // m_jobs is left alone, so a failed poll does not empty the screen.
            m_error = failure;
        }
    }
    m_loading = false;
    rebuild();
    // The collections made from it are gone now.
    freeOffLoop(std::move(previous));
}

// Derives collections and rows from the current state. A collection gives one row, plus one per
// job when expanded: two collections of 3 jobs with one open make 5 rows. It replaces
// m_collections, so pointers from collectionOf() are invalid afterwards.
void DownloadsScreen::rebuild()
{
    m_collections = downloadCollections(m_jobs, m_status, m_search, m_dramaStatus);
    QList<KeyedListModel::Row> rows;
    rows.reserve(m_collections.size());
    for (const DownloadCollection &collection : std::as_const(m_collections)) {
        const QString &dramaId = collection.drama().id;
        const bool expanded = m_expanded.contains(dramaId);
        qsizetype selected = 0;
        // Skips the walk over all jobs in the usual case of no selection, as this runs on every
        // poll.
        if (!m_selected.isEmpty()) {
            for (qsizetype i = 0; i < collection.size(); ++i)
                selected += m_selected.contains(collection.job(i).id) ? 1 : 0;
        }
        rows.append({collectionKey(dramaId), collectionEntry(collection, expanded, selected)});
        if (!expanded)
            continue;
        for (qsizetype i = 0; i < collection.size(); ++i) {
            const DownloadJob &job = collection.job(i);
            rows.append({jobKey(job.id), jobEntry(job, m_selected.contains(job.id))});
        }
    }
    m_rows->replace(std::move(rows));
    Q_EMIT stateChanged();
}

void DownloadsScreen::setFilters(const QString &status, const QString &dramaStatus)
{
    if (status == m_status && dramaStatus == m_dramaStatus)
        return;
    m_status = status;
    m_dramaStatus = dramaStatus;
    rebuild();
}

// The pointer leads into m_jobs and holds only until the next refresh replaces the list. Code that
// waits must take a copy, as play() does with its by-value parameter.
const DownloadJob *DownloadsScreen::jobOf(const QString &jobId) const
{
    for (const DownloadJob &job : m_jobs) {
        if (job.id == jobId)
            return &job;
    }
    return nullptr;
}

// Searches the filtered collections, so a drama hidden by the filters is not found. The pointer
// holds until the next rebuild().
const DownloadCollection *DownloadsScreen::collectionOf(const QString &dramaId) const
{
    for (const DownloadCollection &collection : m_collections) {
        if (collection.drama().id == dramaId)
            return &collection;
    }
    return nullptr;
}

// Reads m_jobs rather than the collections, so jobs selected earlier are included even when a
// filter now hides them.
QList<DownloadJob> DownloadsScreen::selectedJobs() const
{
    QList<DownloadJob> jobs;
    for (const DownloadJob &job : m_jobs) {
        if (m_selected.contains(job.id))
            jobs.append(job);
    }
    return jobs;
}

void DownloadsScreen::toggleExpanded(const QString &dramaId)
{
    // remove() returns false when the drama was not expanded, which is the case where it has to be
    // added.
    if (!m_expanded.remove(dramaId))
        m_expanded.insert(dramaId);
    rebuild();
}

void DownloadsScreen::startSelecting()
{
    if (m_selecting)
        return;
    m_selecting = true;
    Q_EMIT stateChanged();
}

// Refused during a batch, which itself updates m_selected as results come in. Leaving also forgets
// the failed command, so retryFailed() has nothing to repeat.
void DownloadsScreen::leaveSelecting()
{
    if (m_batchRunning)
        return;
    m_selecting = false;
    m_selected.clear();
    m_failedCommand.clear();
    rebuild();
}

// Toggles the ids as a group: they are deselected only if all were selected. With a selected out
// of a and b, the first call selects both and the second removes both.
void DownloadsScreen::select(const QStringList &ids)
{
    m_selecting = true;
    const bool all = std::all_of(ids.cbegin(), ids.cend(), [this](const QString &id) { return m_selected.contains(id); });
    for (const QString &id : ids) {
        if (all)
            m_selected.remove(id);
        else
            m_selected.insert(id);
    }
    rebuild();
}

void DownloadsScreen::selectListed()
{
    if (m_batchRunning)
        return;
    // Covers the jobs that pass the filters, including those in collapsed collections.
    QStringList ids;
    for (const DownloadCollection &collection : std::as_const(m_collections))
        ids += collection.jobIds();
    select(ids);
}

void DownloadsScreen::selectCollection(const QString &dramaId)
{
    if (m_batchRunning)
        return;
    if (const DownloadCollection *collection = collectionOf(dramaId))
        select(collection->jobIds());
}

void DownloadsScreen::selectJob(const QString &jobId)
{
    if (!m_batchRunning && jobOf(jobId))
        select({jobId});
}

// In selection mode a tap toggles the job; otherwise it plays a completed one and does nothing for
// the rest.
void DownloadsScreen::tapJob(const QString &jobId)
{
    if (m_batchRunning)
        return;
    const DownloadJob *job = jobOf(jobId);
    if (!job)
        return;
    if (m_selecting)
        select({jobId});
    else if (job->completed())
        fireAndForget(play(*job));
}

// Apart from update and select, the command goes to batch() with the collection's jobs, which are
// only those the filters kept.
void DownloadsScreen::collectionCommand(const QString &dramaId, const QString &command)
{
    if (m_batchRunning)
        return;
    const DownloadCollection *collection = collectionOf(dramaId);
    if (!collection)
        return;
    if (command == u"update") {
        if (!m_updater || !m_updater->running())
            fireAndForget(update(collection->drama()));
    } else if (command == u"select") {
        // jobIds() returns its own list, which matters because select() rebuilds and so destroys
        // the collection pointed to.
        select(collection->jobIds());
    } else {
        fireAndForget(batch(command, collection->jobs()));
    }
}

void DownloadsScreen::jobCommand(const QString &jobId, const QString &command)
{
    if (m_batchRunning)
        return;
    const DownloadJob *job = jobOf(jobId);
    if (!job)
        return;
    if (command == u"play")
        fireAndForget(play(*job));
    else
        fireAndForget(batch(command, {*job}));
}

void DownloadsScreen::queueCommand(const QString &command)
{
    if (m_batchRunning)
        return;
    if (command == u"refresh")
        refresh();
    else
        fireAndForget(batch(command, m_jobs));
}

void DownloadsScreen::selectedCommand(const QString &command)
{
    if (!m_selected.isEmpty())
        fireAndForget(batch(command, selectedJobs()));
}

// batch() leaves its failed jobs selected, so the selection is what gets repeated, along with
// anything else still selected by then.
void DownloadsScreen::retryFailed()
{
    if (!m_failedCommand.isEmpty())
        fireAndForget(batch(m_failedCommand, selectedJobs()));
}

// Takes effect between chunks: the request already sent is awaited and its results are counted.
void DownloadsScreen::stopBatch()
{
    if (m_batchRunning)
        m_stopRequested = true;
}

void DownloadsScreen::stopUpdate()
{
    if (m_updater)
        m_updater->cancel();
}

// Keeps the jobs a command can act on, in their given order. An unknown command matches none,
// which batch() reports as nothing to do.
QList<DownloadJob> DownloadsScreen::targets(const QString &command, const QList<DownloadJob> &jobs)
{
    QList<DownloadJob> taken;
    for (const DownloadJob &job : jobs) {
        bool takes = false;
        if (command == u"pause")
            takes = job.active();
        else if (command == u"resume")
            takes = job.resumable();
        else if (command == u"archive")
            takes = job.completed() && !job.archived;
        else if (command == u"restore")
            takes = job.completed() && job.archived;
        else if (command == u"remove")
            takes = true;
        if (takes)
            taken.append(job);
    }
    return taken;
}

// Returns title and text. With no completed job among them the title speaks of cancelling
// downloads, otherwise of deleting videos; 5 jobs with 2 completed give the second title and both
// counts.
std::pair<QString, QString> DownloadsScreen::removeQuestion(const QList<DownloadJob> &jobs)
{
    const auto completed = std::count_if(jobs.cbegin(), jobs.cend(), [](const DownloadJob &job) { return job.completed(); });
    QString text = QStringLiteral("共 ") + number(jobs.size()) + QStringLiteral(" 项");
    if (completed >= 1)
        text += QStringLiteral("，包含 ") + number(completed) + QStringLiteral(" 个已下载视频");
    text += QStringLiteral("，文件也会删除。\n需要保留视频时，请选择“清理任务，保留视频”。");
    return {completed == 0 ? QStringLiteral("取消所选下载？") : QStringLiteral("删除所选视频？"), text};
}

// Runs one command over the jobs chunk by chunk, then reports, refreshes and unlocks the screen.
// The parameters are taken by value because the caller's lists may be replaced during the waits.
QCoro::Task<> DownloadsScreen::batch(QString command, QList<DownloadJob> jobs)
{
    if (m_batchRunning || !allowed() || !mounted())
        co_return;
    const QPointer<DownloadsScreen> self(this);
    const QList<DownloadJob> taken = targets(command, jobs);
    const qsizetype n = taken.size();
    if (n == 0) {
        message(QStringLiteral("没有适合此操作的任务"));
        co_return;
    }
    if (command == u"remove") {
        auto [title, text] = removeQuestion(taken);
        Dialogs::Confirmation question;
        question.title = std::move(title);
        question.text = std::move(text);
        question.yesLabel = QStringLiteral("确认删除");
        question.noLabel = QStringLiteral("保留");
        // On a television the focus starts on the keeping choice, so a stray press of the confirm
        // key does not delete.
        if (m_television)
            question.focus = QStringLiteral("no");
        const bool confirmed = co_await Dialogs::instance().confirm(std::move(question));
        // The dialog can stay open for long: the user may have changed, the screen closed or
        // another batch started meanwhile, so all conditions are checked again.
        if (!self || !confirmed || !mounted() || !allowed() || m_batchRunning)
            co_return;
    }

    const QPointer<AppRepository> repository = m_repository;
    const QPointer<LocalStore> store = m_store;
    m_batchRunning = true;
    m_stopRequested = false;
    m_failedCommand.clear();
    QStringList failedIds;
    QHash<QString, QString> failures;
    // Lists an id once, in order of first failure, while a later text for the same id replaces the
    // earlier one. The count in the message is therefore one of distinct jobs.
    const auto fail = [&](const QString &id, const QString &text) {
        if (!failures.contains(id))
            failedIds.append(id);
        failures.insert(id, text);
    };
    qsizetype processed = 0;
    bool silent = false;
    // With kChunk + 1 jobs the first request takes kChunk and the second takes one. The conditions
    // are tested before each request, so chunks already handled stay handled.
    for (qsizetype offset = 0; offset < n; offset += kChunk) {
        if (!mounted() || !allowed() || m_stopRequested || !repository)
            break;
        const qsizetype end = std::min(offset + kChunk, n);
        m_progress = QStringLiteral("正在处理 ") + number(end) + u'/' + number(n) + QStringLiteral(" 项");
        Q_EMIT stateChanged();
        QStringList chunk;
        chunk.reserve(end - offset);
        for (qsizetype i = offset; i < end; ++i)
            chunk.append(taken.at(i).id);
        std::optional<DownloadBatchResult> result;
        QString failure;
        try {
            result = co_await repository->controlDownloadBatch(command, chunk);
        } catch (...) {
            failure = failureText(std::current_exception());
        }
        if (!self)
            co_return;
        // The results belong to a user or screen that is no longer current, so they are neither
        // applied nor announced.
        if (!mounted() || !allowed()) {
            silent = true;
            break;
        }
        if (result) {
            processed += result->completed.size();
            // Finished jobs leave the selection at once; those not reached after a stop keep
            // theirs.
            for (const QString &id : std::as_const(result->completed))
                m_selected.remove(id);
            for (const auto &[id, text] : std::as_const(result->failures))
                fail(id, text);
        } else {
            // When the request as a whole failed, each job in it counts as failed with the same
            // text, and the loop goes on with the next chunk.
            for (const QString &id : std::as_const(chunk))
                fail(id, failure);
        }
    }

    if (!silent && mounted() && allowed()) {
        if (failedIds.isEmpty()) {
            if (m_stopRequested)
                message(QStringLiteral("已停止，已处理 ") + number(processed) + QStringLiteral(" 项"));
            else if (command == u"archive")
                message(QStringLiteral("已清理 ") + number(processed) + QStringLiteral(" 项任务，视频仍可本地播放"));
            else
                message(QStringLiteral("已处理 ") + number(processed) + QStringLiteral(" 项"));
        } else {
            // Selecting the failed jobs and keeping the command is what lets retryFailed() repeat
            // them.
            for (const QString &id : std::as_const(failedIds))
                m_selected.insert(id);
            m_selecting = true;
            m_failedCommand = command;
            // Only the first failure's text is shown, next to the count of all. This message also
            // wins over the one for a stopped batch.
            message(QStringLiteral("已处理 ") + number(processed) + QStringLiteral(" 项，") + number(failedIds.size())
                    + QStringLiteral(" 项失败：") + failures.value(failedIds.constFirst()));
        }
        // Shows the new selection right away, without waiting for the fetch that follows.
        rebuild();
        co_await refreshJobs();
        if (!self)
            co_return;
    }
    // Reached after a silent end too, since otherwise m_batchRunning would keep blocking commands.
    // It is cleared only after the refresh, so no new batch starts on the old list.
    if (mounted()) {
        m_batchRunning = false;
        m_progress.clear();
        rebuild();
    }
}

void DownloadsScreen::chooseFilters()
{
    fireAndForget(filters());
}

QCoro::Task<> DownloadsScreen::filters()
{
    if (!allowed() || !mounted())
        co_return;
    const QPointer<DownloadsScreen> self(this);
    Dialogs::CustomView request;
    request.view = PageNavigator::page(u"Kavelin/Media", u"DownloadsFilterDialog.qml");
    request.properties.insert(QStringLiteral("status"), m_status);
    request.properties.insert(QStringLiteral("dramaStatus"), m_dramaStatus);
    const QVariant answer = co_await Dialogs::instance().showView(std::move(request));
    // A script object from the view arrives as a QJSValue, which converts.
    const QVariantMap chosen = answer.toMap();
    // An answer without a status, as from a dismissed dialog, leaves the filters unchanged.
    if (!self || !mounted() || !chosen.contains(QStringLiteral("status")))
        co_return;
    setFilters(chosen.value(QStringLiteral("status")).toString(), chosen.value(QStringLiteral("dramaStatus")).toString());
}

QCoro::Task<> DownloadsScreen::update(Drama drama)
{
    if (!m_updater || !allowed() || !mounted())
        co_return;
    const QPointer<DownloadsScreen> self(this);
    // Guarded apart from the screen, as both are used again after the wait.
    const QPointer<DownloadCollectionUpdater> updater = m_updater;
    co_await updater->update(std::move(drama));
    if (!self || !updater || !mounted() || !allowed())
        co_return;
    // The updater reports failure through its error text rather than by throwing, so an empty
    // error means its message holds the outcome.
    message(updater->error().isEmpty() ? updater->message() : updater->error());
    co_await refreshJobs();
}

// Opens the player on a completed job, with the drama's other completed episodes as its playlist.
// m_opening keeps a second tap from opening another player.
QCoro::Task<> DownloadsScreen::play(DownloadJob job)
{
    if (m_opening || !allowed() || !mounted())
        co_return;
    const QPointer<DownloadsScreen> self(this);
    const QPointer<AppRepository> repository = m_repository;
    const QPointer<LocalStore> store = m_store;
    m_opening = true;
    QList<DownloadJob> finished;
    // Built from m_jobs, so episodes hidden by the filters, archived ones included, are in the
    // playlist too.
    for (const DownloadJob &candidate : std::as_const(m_jobs)) {
        if (candidate.completed() && candidate.drama.id == job.drama.id)
            finished.append(candidate);
    }
    std::stable_sort(finished.begin(), finished.end(), [](const DownloadJob &a, const DownloadJob &b) {
        return a.episode.number < b.episode.number;
    });
    const auto found = std::find_if(finished.cbegin(), finished.cend(),
                                    [&job](const DownloadJob &candidate) { return candidate.id == job.id; });
    // The job is missing when it is not completed or has left the list; the flag must be reset
    // here, or nothing could be played again.
    if (found == finished.cend()) {
        m_opening = false;
        co_return;
    }
    PlayerLaunch launch;
    launch.detail.drama = job.drama;
    for (const DownloadJob &episode : std::as_const(finished))
        launch.detail.episodes.append(episode.episode);
    // A position in the playlist, not an episode number: with episodes 3, 5 and 8 downloaded,
    // episode 5 has index 1.
    launch.index = int(found - finished.cbegin());
    launch.local = true;
    launch.allowOnline = true;

    const std::optional<WatchEntry> entry = co_await store->watched(job.drama.id);
    if (!self)
        co_return;
    if (!mounted() || !allowed() || !store) {
        m_opening = false;
        co_return;
    }
    // The saved position applies only to the episode it was saved for. If the entry is for episode
    // 5 and episode 6 was tapped, or episode 5 was finished, the start position keeps its default.
    if (entry && entry->episode == job.episode.number && !entry->finished())
        launch.startPosition = entry->position;

    std::exception_ptr failure;
    try {
        co_await PlaybackLauncher::instance().open(std::move(launch), repository, store);
    } catch (...) {
        // Kept for later because co_await is not allowed in a catch block, and the flag and the
        // list need tidying up before the error goes on to the caller.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_opening = false;
    if (mounted())
        co_await refreshJobs();
    if (failure)
        std::rethrow_exception(failure);
}

void DownloadsScreen::openLocalMedia()
{
    if (allowed() && mounted())
        fireAndForget(MediaPages::openLocalMedia(m_repository, QPointer<QObject>(m_store.data())));
}
