/*
 * Turns picked dramas into queued downloads in two steps: prepare() reads each selected drama's
 * episodes, then submit() enqueues the pending ones chunk by chunk. m_preparing and m_submitting
 * keep the steps from overlapping, and m_items is fixed after construction, so the loops may hold
 * iterators and item pointers across a co_await. Both loops check disposal, access and stop
 * requests again between requests, and test the guard after a suspension or notification before
 * touching members. A failure stays with its drama as an error text, and the loop goes on to the
 * next.
 */
#include "media/batch_downloads.h"

#include "core/app_repository.h"
#include "core/catalog_updates.h"
#include "core/failures.h"
#include "core/stale_step.h"
#include "store/local_store.h"

#include <QHash>

#include <algorithm>
#include <exception>

// Keeps one episode per number, the later one winning, then sorts by number: 2, 1, 2' becomes 2',
// 1 and ends as 1, 2'. VIP episodes are filtered out before this, so an excluded VIP episode
// cannot displace a non-VIP one of the same number.
QList<Episode> BatchDownloadItem::episodes(bool includeVip) const
{
    if (!detail)
        return {};
    QList<Episode> result;
    QHash<qint64, qsizetype> placeOf;
    for (const Episode &episode : detail->episodes) {
        if (episode.vip && !includeVip)
            continue;
        if (const auto place = placeOf.constFind(episode.number); place != placeOf.cend()) {
            result[*place] = episode;
        } else {
            placeOf.insert(episode.number, result.size());
            result.append(episode);
        }
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const Episode &a, const Episode &b) { return a.number < b.number; });
    return result;
}

QList<Episode> BatchDownloadItem::pending(bool includeVip) const
{
    QList<Episode> result = episodes(includeVip);
    // Numbers accepted earlier drop out, which is how a second submit() resumes without sending
    // them again.
    result.removeIf([this](const Episode &episode) { return submittedNumbers.contains(episode.number); });
    return result;
}

BatchDownloads::BatchDownloads(AppRepository *repository, LocalStore *store, const QList<Drama> &dramas, QObject *parent)
    : QObject(parent)
    , m_repository(repository)
    , m_store(store)
{
    // A repeated id overwrites the earlier drama but keeps its place, so the limit below counts
    // distinct dramas.
    QHash<QString, std::size_t> placeOf;
    for (const Drama &drama : dramas) {
        if (const auto place = placeOf.constFind(drama.id); place != placeOf.cend()) {
            m_items.at(*place)->drama = drama;
        } else {
            placeOf.insert(drama.id, m_items.size());
            m_items.push_back(std::make_unique<BatchDownloadItem>(drama));
        }
    }
    if (qsizetype(m_items.size()) > kMaxDramas)
        throw AppFailure(QStringLiteral("一次最多选择 50 部短剧"));
    if (m_store) {
        // Remembers the profile epoch at opening; accessHolds() turns false once it differs, so
        // work begun for one user does not go on under another.
        m_storeEpoch = m_store->profileEpoch();
        const DownloadPreferences preferences = m_store->downloadPreferences();
        m_includeVip = preferences.includeVip;
        m_quality = preferences.quality;
    }
}

BatchDownloads::~BatchDownloads() = default;

bool BatchDownloads::accessHolds() const
{
    return m_repository && m_repository->supportsDownloads() && m_store && m_store->canDownload()
        && m_store->profileEpoch() == m_storeEpoch;
}

bool BatchDownloads::valid() const
{
    return !m_disposed && accessHolds();
}

bool BatchDownloads::allows(const Drama &drama) const
{
    return m_store && m_store->allowsSource(drama.source);
}

bool BatchDownloads::adjustable() const
{
    return !m_preparing && !m_submitting && !m_submitted;
}

void BatchDownloads::notify()
{
    if (!m_disposed)
        Q_EMIT changed();
}

int BatchDownloads::pendingEpisodes() const
{
    int sum = 0;
    for (const auto &item : m_items) {
        if (item->selected)
            sum += int(item->pending(m_includeVip).size());
    }
    return sum;
}

int BatchDownloads::added() const
{
    int sum = 0;
    for (const auto &item : m_items)
        sum += item->added;
    return sum;
}

int BatchDownloads::existing() const
{
    int sum = 0;
    for (const auto &item : m_items)
        sum += item->existing;
    return sum;
}

int BatchDownloads::unread() const
{
    return int(std::count_if(m_items.cbegin(), m_items.cend(),
                             [](const auto &item) { return item->selected && !item->detail; }));
}

int BatchDownloads::failures() const
{
    return int(std::count_if(m_items.cbegin(), m_items.cend(),
                             [](const auto &item) { return item->selected && !item->error.isEmpty(); }));
}

QCoro::Task<> BatchDownloads::prepare()
{
    // A repeated call, or one made during submit(), ends here without effect.
    if (m_preparing || m_submitting || !valid())
        co_return;
    m_preparing = true;
    m_stopRequested = false;
    m_stopped = false;
    m_message.clear();
    // A listener of any notification, or the page while a request is out, may destroy the model.
    const StaleStepGuard alive = StaleStepGuard::of(this);
    notify();
    if (!alive)
        co_return;

    for (const auto &owned : m_items) {
        BatchDownloadItem *item = owned.get();
        if (m_disposed || !accessHolds() || m_stopRequested)
            break;
        // Dramas read in an earlier run are kept, so a retry fetches only what is missing.
        if (!item->selected || item->detail)
            continue;
        item->error.clear();
        if (!allows(item->drama)) {
            item->error = QStringLiteral("当前用户没有此站源权限");
            continue;
        }
        m_current = item;
        item->reading = true;
        notify();
        if (!alive)
            co_return;

        bool leave = false;
        std::exception_ptr failure;
        try {
            const DramaDetail detail = co_await m_repository->detail(item->drama);
            if (!alive)
                co_return;
            // Access is tested again because the user or the rights may have changed during the
            // request; the answer is then dropped and the whole run ends without an error on the
            // drama.
            if (m_disposed || !accessHolds() || !allows(item->drama)) {
                leave = true;
            } else if (detail.drama.id != item->drama.id || detail.drama.source != item->drama.source) {
                throw AppFailure(QStringLiteral("返回的剧集信息不匹配，请重试"));
            } else if (detail.episodes.isEmpty()
                       || std::any_of(detail.episodes.cbegin(), detail.episodes.cend(),
                                      [](const Episode &episode) { return episode.number <= 0; })) {
                throw AppFailure(QStringLiteral("未取得可下载的分集，请更新资料后重试"));
            } else {
                const Drama merged = item->drama.merge(detail.drama);
                item->detail = DramaDetail{merged, detail.episodes, detail.warning};
                m_repository->updates()->publish(merged);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // An exception from the request skips the check inside the try, so the model may be gone
        // here too.
        if (!alive)
            co_return;
        if (failure && !m_disposed && accessHolds())
            item->error = failureText(failure, QStringLiteral("读取失败，请重试"));
        item->reading = false;
        notify();
        if (!alive)
            co_return;
        if (leave)
            break;
    }

    // Runs after a stop too, saving every drama read so far, including those of earlier runs. A
    // failed save only sets the message; the details stay and can still be submitted.
    if (valid()) {
        QList<Drama> read;
        for (const auto &item : m_items) {
            if (item->detail)
                read.append(item->detail->drama);
        }
        bool saved = true;
        try {
            co_await m_store->refreshDramas(std::move(read));
        } catch (...) {
            saved = false;
        }
        if (!alive)
            co_return;
        if (!saved)
            m_message = QStringLiteral("分集已读取，但追剧资料未能保存；请检查存储空间后重试。");
    }
    // m_stopped is left set so the page can still tell that the run was stopped; the next run
    // clears it.
    m_preparing = false;
    m_stopRequested = false;
    m_current = nullptr;
    notify();
}

QCoro::Task<> BatchDownloads::submit()
{
    if (m_preparing || m_submitting || !valid() || pendingEpisodes() == 0)
        co_return;
    m_submitting = true;
    // Not reset afterwards: from here on selection, VIP choice and quality are fixed, so a
    // continued submit() works on the same set.
    m_submitted = true;
    m_stopRequested = false;
    m_stopped = false;
    const StaleStepGuard alive = StaleStepGuard::of(this);
    notify();
    if (!alive)
        co_return;

    for (const auto &owned : m_items) {
        BatchDownloadItem *item = owned.get();
        if (m_disposed || !accessHolds() || m_stopRequested)
            break;
        if (!item->selected || !item->detail)
            continue;
        if (!allows(item->drama)) {
            item->error = QStringLiteral("当前用户没有此站源权限");
            continue;
        }
        // A snapshot: submittedNumbers grows during the loop, and a list that shrank with it would
        // make the advancing start skip episodes.
        const QList<Episode> episodes = item->pending(m_includeVip);
        if (episodes.isEmpty())
            continue;
        item->error.clear();
        m_current = item;
        notify();
        if (!alive)
            co_return;

        for (qsizetype start = 0; start < episodes.size() && !m_disposed; start += kChunk) {
            // A stop or lost access also ends the outer loop at its next check, while a lost
            // source right ends just this drama.
            if (!accessHolds() || m_stopRequested || !allows(item->drama))
                break;
            QList<Episode> chunk = episodes.mid(start, kChunk);
            std::exception_ptr failure;
            try {
                const qint64 added = co_await m_repository->enqueueDownloads(*item->detail, chunk, m_quality);
                if (!alive)
                    co_return;
                // An impossible count becomes a failure before anything is recorded, so the whole
                // chunk stays pending.
                if (added < 0 || added > chunk.size())
                    throw AppFailure(QStringLiteral("未能确认添加数量，请重试"));
                item->added += int(added);
                // Of 10 episodes sent with 7 reported as added, the other 3 count as existing. All
                // 10 numbers are then recorded, as neither group needs sending again.
                item->existing += int(chunk.size() - added);
                for (const Episode &episode : std::as_const(chunk))
                    item->submittedNumbers.insert(episode.number);
                notify();
            } catch (...) {
                failure = std::current_exception();
            }
            if (!alive)
                co_return;
            if (failure) {
                // What came back for another user, or after the page let go, is not this drama's failure.
                if (!m_disposed && accessHolds())
                    item->error = failureText(failure, QStringLiteral("添加失败，请重试"));
                // Skips this drama's remaining chunks; they stay pending for another submit(), and
                // earlier chunks stay counted.
                break;
            }
        }
    }
    m_submitting = false;
    m_stopRequested = false;
    m_current = nullptr;
    notify();
}

void BatchDownloads::stop()
{
    if (!m_preparing && !m_submitting)
        return;
    // Takes effect between requests: the one in progress still finishes, and its result is kept
    // while access holds.
    m_stopRequested = true;
    m_stopped = true;
    notify();
}

void BatchDownloads::select(const BatchDownloadItem *item, bool value)
{
    if (!adjustable())
        return;
    // Looks the pointer up without dereferencing it, so a foreign or null item is ignored.
    const auto owned = std::find_if(m_items.cbegin(), m_items.cend(), [item](const auto &own) { return own.get() == item; });
    if (owned == m_items.cend())
        return;
    (*owned)->selected = value;
    notify();
}

void BatchDownloads::setIncludeVip(bool value)
{
    if (!adjustable())
        return;
    m_includeVip = value;
    notify();
}

void BatchDownloads::setQuality(int value)
{
    if (!adjustable() || (value != 0 && value != 1080 && value != 720 && value != 480))
        return;
    m_quality = value;
    notify();
}

void BatchDownloads::dispose()
{
    // The flags end a running loop at its next check and silence notify(); disconnecting drops the
    // receivers at once.
    m_disposed = true;
    m_stopRequested = true;
    disconnect(this, &BatchDownloads::changed, nullptr, nullptr);
}
