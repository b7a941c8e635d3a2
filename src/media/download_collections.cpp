/*
 * Groups download jobs by drama for display and brings one drama's downloads up to date. The
 * grouping filters the job list, gathers the positions of matching jobs per drama, and builds
 * collections that read their jobs through those positions. The updater fetches the drama's
 * detail, publishes and stores the merged record, then sends its episodes in chunks. Since each
 * wait or notification may end in a cancel, a change of access or the updater's destruction, its
 * steps test for these before going on.
 */
#include "media/download_collections.h"

#include "core/app_repository.h"
#include "core/catalog_updates.h"
#include "core/failures.h"
#include "core/source_site.h"
#include "core/variant_list.h"

#include <QHash>

#include <algorithm>
#include <exception>
#include <numeric>
#include <utility>

namespace {

const QString kStopped = QStringLiteral("更新已停止；已加入的任务保留");

enum class StateRule { Every, Pending, Active, Completed, Equal };

// "archived" filters nothing here because the archived flag is tested separately. A status without
// a rule of its own, such as "failed", is compared with the job's state as it stands.
StateRule stateRule(const QString &status)
{
    if (status == u"all" || status == u"archived")
        return StateRule::Every;
    if (status == u"pending")
        return StateRule::Pending;
    if (status == u"active")
        return StateRule::Active;
    if (status == u"completed")
        return StateRule::Completed;
    return StateRule::Equal;
}

bool keepsState(StateRule rule, const QString &status, const QString &state)
{
    switch (rule) {
    case StateRule::Every:
        return true;
    case StateRule::Pending:
        // Everything unfinished counts as pending, failed jobs included.
        return state != u"completed";
    case StateRule::Active:
        return state == u"queued" || state == u"downloading";
    case StateRule::Completed:
        return state == u"completed";
    case StateRule::Equal:
        break;
    }
    return state == status;
}

// An empty filter keeps all. "finished" also accepts records marked "completed", but a filter of
// "completed" does not accept "finished".
bool keepsRelease(const QString &dramaStatus, const QString &release)
{
    return dramaStatus.isEmpty() || release == dramaStatus
           || (dramaStatus == u"finished" && release == u"completed");
}

// Trimmed, lower-cased, split at every run of white space.
QStringList queryWords(const QString &query)
{
    // Trimming first means each round starts on a letter, so no empty word arises: "  Foo  Bar "
    // gives "foo" and "bar", and a blank query gives an empty list, which matches everything.
    const QString text = query.trimmed().toLower();
    QStringList words;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype start = i;
        while (i < text.size() && !text[i].isSpace())
            ++i;
        words.append(text.mid(start, i - start));
        while (i < text.size() && text[i].isSpace())
            ++i;
    }
    return words;
}

const QString &sourceName(const QString &source)
{
    const QList<SourceSite> &sites = SourceSite::known();
    for (const SourceSite &site : sites) {
        if (site.id == source)
            return site.name;
    }
    // An unknown source takes the name of the first known site, so the list must not be empty.
    return sites.front().name;
}

// Whether a drama's title, source name and category hold every word. Jobs of one drama share the answer, so it
// is worked out once per drama record rather than once per job.
class QueryMatcher
{
public:
    explicit QueryMatcher(QStringList words) : m_words(std::move(words)) {}

    bool matches(const Drama &drama)
    {
        if (m_words.isEmpty())
            return true;
        const auto known = m_answers.constFind(drama.id);
        // Jobs of one drama may carry different copies of its record, so the stored answer counts
        // only while all three searched fields are the same; otherwise it is worked out anew and
        // replaced.
        if (known != m_answers.cend() && known->title == drama.title && known->source == drama.source
            && known->category == drama.category)
            return known->matches;
        const QString &name = sourceName(drama.source);
        QString text;
        text.reserve(drama.title.size() + name.size() + drama.category.size() + 2);
        // The spaces keep a word from matching across two fields: title "ab" followed by name "cd"
        // does not contain "bc".
        text.append(drama.title).append(u' ').append(name).append(u' ').append(drama.category);
        text = std::move(text).toLower();
        const bool matches = std::all_of(m_words.cbegin(), m_words.cend(),
                                         [&](const QString &word) { return text.contains(word); });
        m_answers.insert(drama.id, Answer{drama.title, drama.source, drama.category, matches});
        return matches;
    }

private:
    struct Answer {
        QString title;
        QString source;
        QString category;
        bool matches = false;
    };

    QStringList m_words;
    QHash<QString, Answer> m_answers;
};

// Holds positions in the job list instead of copies, so grouping and sorting move only numbers.
struct Group {
    // The drama's first job in the list.
    qsizetype first = 0;
    QList<qsizetype> jobs;
    qint64 newest = 0;
};

} // namespace

// `first` and `members` are positions in `listing`, so they are valid only together with that same
// list. Qt shares the list's data between copies, so each collection can hold the whole list
// cheaply.
DownloadCollection::DownloadCollection(QList<DownloadJob> listing, qsizetype first, QList<qsizetype> members)
    : m_listing(std::move(listing)), m_first(first), m_members(std::move(members))
{
}

const Drama &DownloadCollection::drama() const
{
    // Static, so that the reference returned for an empty collection stays valid.
    static const Drama none;
    return m_first < 0 ? none : m_listing.at(m_first).drama;
}

QList<DownloadJob> DownloadCollection::jobs() const
{
    QList<DownloadJob> jobs;
    jobs.reserve(size());
    for (const qsizetype member : m_members)
        jobs.append(m_listing.at(member));
    return jobs;
}

QStringList DownloadCollection::jobIds() const
{
    QStringList ids;
    ids.reserve(size());
    for (const qsizetype member : m_members)
        ids.append(m_listing.at(member).id);
    return ids;
}

template<typename Predicate>
int DownloadCollection::count(Predicate predicate) const
{
    return int(std::count_if(m_members.cbegin(), m_members.cend(),
                             [&](qsizetype member) { return predicate(m_listing.at(member)); }));
}

int DownloadCollection::completed() const
{
    return count([](const DownloadJob &job) { return job.completed(); });
}

int DownloadCollection::active() const
{
    return count([](const DownloadJob &job) { return job.active(); });
}

int DownloadCollection::failed() const
{
    return count([](const DownloadJob &job) { return job.state == u"failed"; });
}

qint64 DownloadCollection::bytes() const
{
    qint64 sum = 0;
    for (const qsizetype member : m_members)
        sum += m_listing.at(member).bytes;
    return sum;
}

QVariantList DownloadCollection::jobList() const
{
    return toVariantList(jobs());
}

// Compares what the collections show, job by job in order, and not the lists behind them, so two
// collections cut from different listings can be equal.
bool operator==(const DownloadCollection &a, const DownloadCollection &b)
{
    if (a.size() != b.size() || !(a.drama() == b.drama()))
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!(a.job(i) == b.job(i)))
            return false;
    }
    return true;
}

// Returns the dramas with the newest job first and each drama's jobs by episode number. All
// filters apply to single jobs, so a drama appears with its matching jobs only, and not at all
// when none match.
QList<DownloadCollection> downloadCollections(const QList<DownloadJob> &jobs, const QString &status,
                                              const QString &query, const QString &dramaStatus)
{
    const bool archivedOnly = status == u"archived";
    const StateRule rule = stateRule(status);
    QueryMatcher matcher(queryWords(query));

    QList<Group> groups;
    QHash<QString, qsizetype> groupOf;
    // The core lists a drama's jobs mostly side by side: the group of the job before is tried first.
    qsizetype last = -1;
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        const DownloadJob &job = jobs[i];
        // The cheap tests first: the text search is the one that costs.
        if (job.archived != archivedOnly || !keepsRelease(dramaStatus, job.drama.releaseStatus)
            || !keepsState(rule, status, job.state) || !matcher.matches(job.drama))
            continue;
        if (last < 0 || jobs[groups[last].first].drama.id != job.drama.id) {
            auto slot = groupOf.constFind(job.drama.id);
            if (slot == groupOf.cend()) {
                // The size before the append is the index the new group is about to get.
                slot = groupOf.insert(job.drama.id, groups.size());
                groups.append(Group{i, {}, job.created});
            }
            last = *slot;
        }
        Group &group = groups[last];
        group.jobs.append(i);
        group.newest = std::max(group.newest, job.created);
    }

    // Sorts indexes and leaves the groups in place; equal times keep the order of the list. Newest
    // times of 5, 9 and 5 give the order 1, 0, 2.
    QList<qsizetype> order(groups.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return groups[a].newest > groups[b].newest; });

    QList<DownloadCollection> collections;
    collections.reserve(groups.size());
    for (const qsizetype index : std::as_const(order)) {
        Group &group = groups[index];
        std::stable_sort(group.jobs.begin(), group.jobs.end(), [&](qsizetype a, qsizetype b) {
            return jobs[a].episode.number < jobs[b].episode.number;
        });
        // Moving the positions out is fine because each index occurs once in `order`.
        collections.append(DownloadCollection(jobs, group.first, std::move(group.jobs)));
    }
    return collections;
}

DownloadCollectionUpdater::DownloadCollectionUpdater(AppRepository *repository, LocalStore *store, QObject *parent)
    : QObject(parent), m_repository(repository), m_user(StaleStepGuard::of(this, store))
{
    m_store.set(store);
}

DownloadCollectionUpdater::~DownloadCollectionUpdater() = default;

bool DownloadCollectionUpdater::valid() const
{
    // The order matters: the store is tested for null before it is asked about downloads.
    return !m_disposed && m_store.data() != nullptr && m_user.holds() && m_store->canDownload();
}

void DownloadCollectionUpdater::notify()
{
    // Remembers the validity listeners are about to be told, which `storeChanged` compares with to
    // pass on only real changes.
    m_wasValid = valid();
    if (!m_disposed)
        Q_EMIT changed();
}

void DownloadCollectionUpdater::storeChanged()
{
    if (!m_disposed && valid() != m_wasValid)
        notify();
}

void DownloadCollectionUpdater::cancel()
{
    // Only raises a flag. A request already sent is not interrupted; the steps notice at their
    // next `check`.
    m_cancelled = true;
}

void DownloadCollectionUpdater::dispose()
{
    m_disposed = true;
    m_cancelled = true;
    m_store.set(nullptr);
    disconnect(this, &DownloadCollectionUpdater::changed, nullptr, nullptr);
}

// One exception covers every reason to stop: disposal, cancel, a lost store or repository, a
// changed user, or a source no longer allowed.
void DownloadCollectionUpdater::check(const QString &source) const
{
    if (!valid() || m_cancelled || !m_repository || !m_store->allowsSource(source))
        throw AppFailure(kStopped);
}

QCoro::Task<> DownloadCollectionUpdater::update(Drama drama)
{
    if (m_running || !valid())
        co_return;
    m_running = true;
    // A cancel from an earlier run must not stop this one.
    m_cancelled = false;
    m_error.clear();
    m_added = 0;
    m_message = QStringLiteral("正在读取 %1 的最新分集").arg(drama.title);
    notify();

    // Lives in the coroutine, not in the updater, so it can still be asked after the updater is
    // gone.
    const StaleStepGuard alive = StaleStepGuard::of(this);
    std::exception_ptr failure;
    try {
        co_await steps(std::move(drama));
    } catch (...) {
        failure = std::current_exception();
    }
    // Comes before any member is touched; if the updater is gone, the failure is dropped with it.
    if (!alive)
        co_return;
    if (failure)
        m_error = failureText(failure, QStringLiteral("更新失败，请重试"));
    // Cleared before the notification, so a listener can start the next update straight away.
    m_running = false;
    notify();
}

QCoro::Task<> DownloadCollectionUpdater::steps(Drama drama)
{
    // Any step may find the updater destroyed: a listener of a notification or of the published record may drop
    // it, and so may its owner while a request is out.
    const StaleStepGuard alive = StaleStepGuard::of(this);
    const QString source = drama.source;
    check(source);
    const DramaDetail detail = co_await m_repository->detail(drama);
    // Has to come before `check`, which reads members of the updater.
    if (!alive)
        co_return;
    check(source);
    if (detail.drama.id != drama.id || detail.drama.source != source)
        throw AppFailure(QStringLiteral("剧集信息不匹配，请重试"));

    const Drama merged = drama.merge(detail.drama);
    const DramaDetail fresh{merged, detail.episodes, QString()};
    // Thrown before anything is published or stored, so a detail without episodes leaves the
    // records as they were.
    if (fresh.episodes.isEmpty())
        throw AppFailure(QStringLiteral("暂未取得分集，请更新资料后重试"));
    m_repository->updates()->publish(merged);
    if (!alive)
        co_return;
    co_await m_store->refreshDrama(merged);
    if (!alive)
        co_return;
    check(source);

    // Read once, so all chunks use the same quality and VIP choice even if the settings change
    // meanwhile.
    const DownloadPreferences preferences = m_store->downloadPreferences();
    // One per number, the later one at the place of the first.
    QList<Episode> candidates;
    QHash<qint64, qsizetype> placeOf;
    for (const Episode &episode : fresh.episodes) {
        // Skipped before the duplicate test, so a VIP entry that is left out cannot replace a free
        // one with the same number.
        if (episode.vip && !preferences.includeVip)
            continue;
        if (const auto place = placeOf.constFind(episode.number); place != placeOf.cend()) {
            // Numbers 1, 2 and 1 again give two candidates, with the second record of 1 in front.
            candidates[*place] = episode;
        } else {
            placeOf.insert(episode.number, candidates.size());
            candidates.append(episode);
        }
    }

    const qsizetype total = candidates.size();
    // The last chunk takes what remains: with three candidates more than `kChunk`, the second
    // round sends three. Without candidates the loop is skipped and the closing message says there
    // was nothing to add.
    for (qsizetype start = 0; start < total; start += kChunk) {
        check(source);
        const qsizetype end = std::min(start + kChunk, total);
        m_message = QStringLiteral("正在检查 %1 · %2/%3 集").arg(drama.title).arg(end).arg(total);
        notify();
        if (!alive)
            co_return;
        QList<Episode> chunk = candidates.mid(start, end - start);
        const qint64 added = co_await m_repository->updateDownloadCollection(fresh, std::move(chunk), preferences.quality);
        if (!alive)
            co_return;
        // Added up after each chunk, so a later stop or failure keeps the count of what was
        // already queued.
        m_added += added;
    }
    // A cancel during the last chunk still ends as stopped instead of showing the closing message.
    check(source);
    m_message = m_added > 0 ? QStringLiteral("已加入 %1 集；已有完整文件和暂停中的任务保留").arg(m_added)
                            : QStringLiteral("本剧暂无需要补充的分集");
}
