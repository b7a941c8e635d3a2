/*
 * Drives the detail page of one drama: its episodes, watch and follow state, sibling seasons,
 * playback and downloads. open() fixes the user the page belongs to and starts two coroutines:
 * loadEpisodes fetches the detail, shows it and publishes it, while rebuild reads the stored state
 * again, also after each store notification. The getters compute their text from the current
 * members, and the signals tell the view to read them again. Page, store or user can change during
 * a wait, so the coroutines check a guarded pointer, a step guard or the profile epoch before they
 * go on.
 */
#include "catalog/detail_screen.h"

#include "ui/episode_browser.h"
#include "core/app_repository.h"
#include "core/async.h"
#include "core/catalog_updates.h"
#include "core/download_selection.h"
#include "core/failures.h"
#include "core/playback_launcher.h"
#include "core/source_site.h"
#include "store/local_store.h"
#include "ui/app_navigator.h"
#include "ui/dialogs.h"
#include "ui/media_pages.h"
#include "ui/toaster.h"
#include "ui/widgets.h"

#include <QtMath>

#include <algorithm>

namespace {

// Shares the value field of followItems with the status names, so followChoice tests for it first.
const QString kRemove = QStringLiteral("remove");

// An unknown status gives no label and is left out of the facts, while a status that is set but
// not recognised is shown as such.
QString releaseLabel(const QString &status)
{
    if (status.isEmpty() || status == u"unknown")
        return {};
    if (status == u"finished" || status == u"completed")
        return QStringLiteral("已完结");
    if (status == u"ongoing")
        return QStringLiteral("连载中");
    return QStringLiteral("状态未知");
}

QVariant objectValue(QObject *object)
{
    return QVariant::fromValue(object);
}

} // namespace

// Notifications that arrive before open() are ignored, since open() does the first rebuild itself.
DetailScreen::DetailScreen(QObject *parent)
    : QObject(parent), m_store(this, LocalStore::kEverything, [this] {
          // Every notification rebuilds an opened page.
          if (m_opened)
              fireAndForget(rebuild());
      })
{
}

DetailScreen::~DetailScreen()
{
    // A load or supplement still running finds itself superseded (and its owner gone) and changes nothing.
    m_loads.supersede();
}

void DetailScreen::setDrama(Drama drama)
{
    m_drama = std::move(drama);
    Q_EMIT configured();
    Q_EMIT stateChanged();
}

// A value of another type is ignored and the current drama stays.
void DetailScreen::setDramaValue(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<Drama>())
        setDrama(value.value<Drama>());
}

void DetailScreen::setRepository(AppRepository *repository)
{
    m_repository = repository;
    Q_EMIT configured();
    Q_EMIT stateChanged();
}

void DetailScreen::setDownload(bool download)
{
    if (download == m_download)
        return;
    m_download = download;
    Q_EMIT configured();
}

void DetailScreen::setTelevision(bool television)
{
    if (television == m_television)
        return;
    m_television = television;
    Q_EMIT configured();
}

// False once the store is gone or the profile epoch has moved on from the one open() recorded.
bool DetailScreen::epochHolds() const
{
    return m_store && m_store->profileEpoch() == m_profileEpoch;
}

// epochHolds must come first, because it also proves that the store is there to be asked.
bool DetailScreen::allowed() const
{
    return epochHolds() && m_store->allowsSource(shown().source);
}

bool DetailScreen::canShowEpisodes() const
{
    return !m_loading && m_error.isEmpty() && episodeCount() > 0;
}

// An error outranks an empty episode list. statusMessage walks the same cases in the same order,
// so title and message fit each other.
QString DetailScreen::statusTitle() const
{
    if (m_loading)
        return {};
    if (!m_error.isEmpty())
        return QStringLiteral("剧集信息暂时不可用");
    return episodeCount() == 0 ? QStringLiteral("暂时没有可播放的集数") : QString();
}

QString DetailScreen::statusMessage() const
{
    if (m_loading)
        return {};
    if (!m_error.isEmpty())
        return m_error;
    return episodeCount() == 0 ? QStringLiteral("可以更新剧集信息后重试。") : QString();
}

QVariant DetailScreen::currentEpisode() const
{
    // Without a watch entry this is an invalid variant, which lets the view tell "nothing watched"
    // from an episode number.
    return m_watch ? QVariant(m_watch->episode) : QVariant();
}

int DetailScreen::resumeIndex() const
{
    if (!m_detail)
        return 0;
    // A null pointer stands for a drama without a watch entry.
    return int(resumeEpisodeIndex(m_detail->episodes, m_watch ? &*m_watch : nullptr));
}

QString DetailScreen::playLabel() const
{
    if (!m_watch || episodeCount() == 0)
        return QStringLiteral("立即播放");
    // resumeIndex is only a valid position because the empty list was ruled out above. playResume
    // starts at the same index, so the label names the episode that will play.
    return QStringLiteral("继续播放 · 第 %1 集").arg(m_detail->episodes.at(resumeIndex()).number);
}

bool DetailScreen::playEnabled() const
{
    return allowed() && !m_loading && episodeCount() > 0;
}

bool DetailScreen::downloadVisible() const
{
    return m_repository && m_repository->supportsDownloads() && m_store && m_store->canDownload();
}

QString DetailScreen::summary() const
{
    QString text = QStringLiteral("选集 · %1 集").arg(episodeCount());
    if (m_watch)
        text += QStringLiteral(" · 当前第 %1 集").arg(m_watch->episode);
    return text;
}

QString DetailScreen::facts() const
{
    const Drama &drama = shown();
    QStringList parts{SourceSite::byId(drama.source).name};
    // This is the count the record states, not the number of episodes loaded; zero is left out.
    if (drama.episodes > 0)
        parts.append(QStringLiteral("共 %1 集").arg(drama.episodes));
    if (const QString release = releaseLabel(drama.releaseStatus); !release.isEmpty())
        parts.append(release);
    return parts.join(QStringLiteral(" · "));
}

QString DetailScreen::vipLine() const
{
    const Drama &drama = shown();
    // The line exists for one source only; the others get an empty text.
    if (drama.source != u"huangdou")
        return {};
    switch (drama.vip) {
    case Drama::Vip::Unknown:
        return QStringLiteral("VIP 状态待补齐");
    case Drama::Vip::Yes:
        return QStringLiteral("VIP 内容");
    case Drama::Vip::No:
        break;
    }
    return QStringLiteral("免费内容");
}

QString DetailScreen::statistics() const
{
    const Drama &drama = shown();
    QStringList parts;
    if (!drama.onlineDate.isEmpty())
        parts.append(drama.onlineDate + QStringLiteral(" 上线"));
    if (!drama.heat.isEmpty())
        parts.append(QStringLiteral("热度 ") + drama.heat);
    // Some sources give the figure with its unit ("2152.4万次播放"): it names itself then.
    if (!drama.views.isEmpty())
        parts.append(drama.views.contains(QStringLiteral("播放")) ? drama.views : QStringLiteral("播放 ") + drama.views);
    return parts.join(QStringLiteral(" · "));
}

QStringList DetailScreen::tags() const
{
    return shown().tags.mid(0, 12);
}

QString DetailScreen::followLabel() const
{
    if (!m_follow)
        return QStringLiteral("加入追剧");
    // The manual mark shows only while the status is still watched; otherwise the plain status
    // label is used.
    if (m_follow->manuallyWatched && m_follow->status == FollowStatus::Watched)
        return QStringLiteral("已看 · 手动标记");
    return m_follow->statusLabel();
}

QString DetailScreen::followIcon() const
{
    if (!m_follow)
        return QStringLiteral("add");
    return m_follow->status == FollowStatus::Watched ? QStringLiteral("watched") : QStringLiteral("following");
}

QString DetailScreen::updateChip() const
{
    if (!m_follow || !m_follow->hasUpdates())
        return {};
    return m_follow->updateLabel() + QStringLiteral(" · 标为已读");
}

QVariantList DetailScreen::seriesChips() const
{
    QVariantList chips;
    const QString &own = shown().id;
    for (const HongguoSeriesEntry &entry : m_series) {
        // The unread flag comes from the follow state, not from the series itself, so a change of
        // either must refresh the chips. Without a notice a season does not count as unread.
        const SeriesSeasonNotice *notice = m_follow ? m_follow->seriesSeason(entry.drama.id) : nullptr;
        chips.append(QVariantMap{
            {QStringLiteral("id"), entry.drama.id},
            {QStringLiteral("label"),
             QStringLiteral("第 %1 %2 · %3").arg(entry.season).arg(entry.unit, entry.drama.title)},
            {QStringLiteral("selected"), entry.drama.id == own},
            {QStringLiteral("unread"), notice != nullptr && !notice->read},
        });
    }
    return chips;
}

QVariantList DetailScreen::pageEpisodes() const
{
    QVariantList tiles;
    if (!m_detail)
        return tiles;
    // The last page ends at the episode count. "index" is the position in the whole list, as play
    // and locate expect it, and not the position on the page.
    const int first = m_page * kRangeSize;
    const int last = std::min(first + kRangeSize, episodeCount());
    for (int index = first; index < last; ++index) {
        const Episode &episode = m_detail->episodes.at(index);
        tiles.append(QVariantMap{{QStringLiteral("number"), episode.number},
                                 {QStringLiteral("vip"), episode.vip},
                                 {QStringLiteral("index"), index}});
    }
    return tiles;
}

void DetailScreen::setDescriptionExpanded(bool expanded)
{
    if (expanded == m_descriptionExpanded)
        return;
    m_descriptionExpanded = expanded;
    Q_EMIT viewChanged();
}

void DetailScreen::setEpisodesExpanded(bool expanded)
{
    if (expanded == m_episodesExpanded)
        return;
    m_episodesExpanded = expanded;
    Q_EMIT viewChanged();
}

// How many tiles fit side by side, between 1 and 12 even for a very narrow page. At width 400 and
// scale 1, two digits need 20 * 2 * 0.65 + 40 = 66, raised to the minimum of 82, and 360 / 82
// gives 4 columns; four digits need 92 and leave 3.
int DetailScreen::episodeColumns(const QList<qint64> &numbers, qreal width, qreal textScale)
{
    const int digits = EpisodeRanges::digits(numbers);
    const qreal tile = std::max(20 * textScale * digits * 0.65 + 40, qreal(82));
    return std::clamp(int(std::floor((width - 40) / tile)), 1, 12);
}

qreal DetailScreen::episodeRowHeight(qreal textScale)
{
    // At scale 1 this is 50, raised to 54; at scale 1.5 it is 60.
    return std::max(20 * textScale + 30, qreal(54));
}

// The scroll offset that puts an episode's row 30 percent down the viewport. For the first row
// with the bar at 300, 50 high, and a viewport of 600, that is 350 - 180 = 170, if the page can
// scroll that far.
qreal DetailScreen::locateOffset(int index, int columns, qreal rowHeight, qreal barTop, qreal barHeight,
                                 qreal viewportHeight, qreal maxOffset)
{
    // The index counts over all episodes, so it is first reduced to its place on the page. A
    // column count of zero is raised to 1, as it would divide by zero.
    const int row = (index % kRangeSize) / std::max(columns, 1);
    const qreal target = barTop + barHeight + row * (rowHeight + kGridSpacing);
    // The upper bound is kept from going below zero, because std::clamp requires ordered bounds.
    return std::clamp(target - 0.3 * viewportHeight, qreal(0), std::max(maxOffset, qreal(0)));
}

int DetailScreen::columnsFor(qreal width, qreal textScale) const
{
    return episodeColumns(m_numbers, width, textScale);
}

// A page out of range is clamped first, and a page that ends up unchanged sends no signal.
void DetailScreen::setPage(int page)
{
    page = EpisodeRanges::clampPage(page, episodeCount());
    if (page == m_page)
        return;
    m_page = page;
    Q_EMIT pageChanged();
}

void DetailScreen::setDetail(DramaDetail detail)
{
    // The episode list and the numbers are derived from the detail, so all three are replaced
    // before the signal; a view that reads them on episodesChanged finds them in agreement.
    // columnsFor relies on these numbers.
    m_detail = std::move(detail);
    m_episodeList = m_detail->episodeList();
    m_numbers.clear();
    m_numbers.reserve(m_detail->episodes.size());
    for (const Episode &episode : std::as_const(m_detail->episodes))
        m_numbers.append(episode.number);
    Q_EMIT episodesChanged();
}

void DetailScreen::open()
{
    if (m_opened)
        return;
    m_opened = true;
    // Must be set before the load starts, because the load's guard is bound to this epoch. Later
    // calls of open() return early, so the page never adopts another user.
    m_profileEpoch = m_store ? m_store->profileEpoch() : -1;
    fireAndForget(rebuild());
    load();
}

// May be called again while a load is running: the newer one makes the older one stale.
void DetailScreen::load()
{
    fireAndForget(loadEpisodes());
}

void DetailScreen::updateSeries()
{
    const Drama &drama = shown();
    const QList<Drama> pool = m_store ? m_store->seriesDramasFor(drama) : QList<Drama>();
    QList<std::pair<QString, QString>> key;
    // Ids and titles, in pool order, decide whether the seasons have to be worked out again.
    key.reserve(pool.size());
    for (const Drama &known : pool)
        key.append({known.id, known.title});
    // A progress save changes neither the ids nor the titles: the seasons stay as they were.
    if (drama.id == m_seriesFor && key == m_seriesPool)
        return;
    m_seriesFor = drama.id;
    m_seriesPool = std::move(key);
    ++m_seriesRecomputations;
    QList<HongguoSeriesEntry> entries = pool.isEmpty() ? QList<HongguoSeriesEntry>() : HongguoSeriesPool(pool).entries(drama);
    // Equal entries send no signal, even after a recomputation.
    if (entries == m_series)
        return;
    m_series = std::move(entries);
    Q_EMIT seriesChanged();
}

// Works in two stages: follow state and seasons are available at once and shown first, then the
// watch entry is awaited and shown if it differs.
QCoro::Task<> DetailScreen::rebuild()
{
    const QPointer<DetailScreen> self(this);
    const QPointer<LocalStore> store = m_store;
    const std::optional<FollowState> follow = store ? store->following(shown().id) : std::nullopt;
    // Must be compared before m_follow is overwritten in the next step.
    const bool followChanged = follow != m_follow;
    m_follow = follow;
    updateSeries();
    // The chips carry unread flags from the follow state, so they are stale even when the seasons
    // themselves did not change.
    if (followChanged)
        Q_EMIT seriesChanged();
    Q_EMIT stateChanged();

    // A later rebuild supersedes this read, so a slow older answer cannot overwrite a newer one.
    const StaleStepGuard read = StaleStepGuard::begin(this, m_watchReads);
    // Not inside a conditional expression: g++ 12 mishandles the temporaries of a co_await there.
    std::optional<WatchEntry> entry;
    // Without a store the entry stays empty, which clears what was shown before.
    if (store)
        entry = co_await store->watched(shown().id);
    if (!read.holds())
        co_return;
    if (entry != m_watch) {
        m_watch = entry;
        Q_EMIT stateChanged();
    }
}

// Fetches the detail, shows it at the resume page, publishes and stores the record, and may then
// open the download picker. After each wait it stops if the load has become stale.
QCoro::Task<> DetailScreen::loadEpisodes()
{
    const QPointer<DetailScreen> self(this);
    const QPointer<AppRepository> repository = m_repository;
    const QPointer<LocalStore> store = m_store;
    // The page belongs to the user it was opened for.
    const StaleStepGuard load = StaleStepGuard::begin(this, m_loads, store).atEpoch(m_profileEpoch);
    m_loading = true;
    m_error.clear();
    Q_EMIT stateChanged();
    if (!repository || !store)
        co_return;
    // A copy, because setDrama can change the member during the wait, while the merge and the
    // failure path below need the drama that was asked for.
    const Drama asked = m_drama;
    bool failed = false;
    try {
        DramaDetail reply = co_await repository->detail(asked);
        if (!load.holds() || !repository)
            co_return;
        // Merged over the record the updates currently give for this drama, so the reply does not
        // simply replace it.
        reply.drama = repository->updates()->current(asked).merge(reply.drama);
        const Drama merged = reply.drama;
        // Noted now, since the reply is moved into the page before this is needed.
        const bool hasEpisodes = !reply.episodes.isEmpty();
        // Read before anything is shown, so that the episodes appear directly on the resume page
        // and a load that went stale leaves the page untouched.
        const std::optional<WatchEntry> watch = co_await store->watched(merged.id);
        if (!load.holds() || !repository)
            co_return;
        const qsizetype resume = resumeEpisodeIndex(reply.episodes, watch ? &*watch : nullptr);
        setDetail(std::move(reply));
        m_loading = false;
        // -1 is no real page, so setPage sees a change and signals it even if the resume page has
        // the same number as the page shown before.
        m_page = -1;
        setPage(int(resume / kRangeSize));
        Q_EMIT stateChanged();
        repository->updates()->publish(merged, true);
        // Dropped by a newer load and by a switch of user, as the load itself is.
        fireAndForget(supplement(merged, load));
        fireAndForget(rebuild());

        co_await saveUserChange(self.get(), store->refreshDrama(merged));
        // The picker is offered once per page. A load without episodes leaves the offer open for a
        // later one, while the first load with episodes uses it up, even if no picker opens.
        if (!load.holds() || m_downloadOffered || !hasEpisodes)
            co_return;
        m_downloadOffered = true;
        if (m_download && store->canDownload())
            co_await downloadSelection();
    } catch (...) {
        failed = true;
        // A failure for the user before a switch is as stale as a reply for them.
        if (load.holds()) {
            // The text has to be taken inside the handler, where the exception is still the
            // current one.
            m_error = failureText(std::current_exception());
            m_loading = false;
        }
    }
    if (failed && load.holds()) {
        // A failed load still publishes the record known so far.
        if (repository)
            repository->updates()->publish(repository->updates()->current(asked), true);
        Q_EMIT stateChanged();
    }
}

// Fills in metadata while the load goes on. The guard is taken by value, because loadEpisodes may
// finish before this does.
QCoro::Task<> DetailScreen::supplement(Drama merged, StaleStepGuard load)
{
    const QPointer<DetailScreen> self(this);
    const QPointer<AppRepository> repository = m_repository;
    const QPointer<LocalStore> store = m_store;
    if (!repository || !store)
        co_return;
    std::optional<Drama> answer;
    try {
        answer = co_await repository->supplementMetadata(std::move(merged));
    } catch (...) {
        // A supplement that fails shows nothing: the record stays as the detail gave it.
        co_return;
    }
    if (!load.holds() || !answer || !m_detail || !repository || !store)
        co_return;
    // Merges into the record shown now; the episodes stay as they are.
    m_detail->drama = m_detail->drama.merge(*answer);
    // A copy, so that the same record is published and saved whatever the receivers of the signal
    // do to the detail.
    const Drama record = m_detail->drama;
    Q_EMIT stateChanged();
    repository->updates()->publish(record);
    co_await saveUserChange(self.get(), store->refreshDrama(record));
}

void DetailScreen::playResume()
{
    // Resuming also takes over the stored position, unlike play().
    fireAndForget(playEpisode(resumeIndex(), true));
}

void DetailScreen::play(int index)
{
    // An episode picked by hand starts at its beginning, even if it is the one last watched.
    fireAndForget(playEpisode(index, false));
}

// Asks before a VIP episode, runs the player and then reads the watch history again. An index
// outside the list, or a source the user may not see, does nothing.
QCoro::Task<> DetailScreen::playEpisode(int index, bool resume)
{
    const QPointer<DetailScreen> self(this);
    if (!m_detail || index < 0 || index >= episodeCount() || !allowed())
        co_return;
    // Copies, because the page's detail can be replaced while the question is open.
    const DramaDetail detail = *m_detail;
    const Episode episode = detail.episodes.at(index);
    // Episodes of one source play without the question, even when marked VIP.
    if (episode.vip && detail.drama.source != u"dsd") {
        Dialogs::Confirmation question;
        question.title = QStringLiteral("这是一集 VIP 内容");
        question.text = QStringLiteral("站源可能只提供试看或限制播放。");
        question.yesLabel = QStringLiteral("尝试播放");
        if (m_television)
            question.focus = QStringLiteral("no");
        const bool accepted = co_await Dialogs::instance().confirm(std::move(question));
        // The page may have been closed during the question; its members must not be touched then.
        if (!accepted || !self)
            co_return;
    }
    double position = 0;
    // The stored position belongs to one episode. If the resume index names another one, or the
    // stored one was finished, playback starts at 0.
    if (resume && m_watch && m_watch->episode == episode.number && !m_watch->finished())
        position = m_watch->position;
    // The user can have switched while the question was open, which the check at the top could not
    // see.
    if (!epochHolds())
        co_return;
    PlayerLaunch launch = PlayerLaunch::online(detail, index, position);
    co_await PlaybackLauncher::instance().open(std::move(launch), m_repository, m_store);
    // The history moved while the player ran.
    if (self)
        co_await rebuild();
}

void DetailScreen::downloadEpisodes()
{
    fireAndForget(downloadSelection());
}

// Lets the user pick episodes and a quality, then queues them and reports the result in a toast.
// Reached from the button and, when the page was opened for downloading, from loadEpisodes.
QCoro::Task<> DetailScreen::downloadSelection()
{
    const QPointer<DetailScreen> self(this);
    const QPointer<AppRepository> repository = m_repository;
    const QPointer<LocalStore> store = m_store;
    if (!m_detail || !repository || !store || !store->canDownload() || !epochHolds())
        co_return;
    const DramaDetail detail = *m_detail;
    DownloadPickerRequest request;
    request.detail = detail;
    request.preferences = QVariant::fromValue(store->downloadPreferences());
    const std::optional<DownloadSelection> chosen = co_await MediaPages::openDownloadPicker(std::move(request));
    if (!self || !repository || !store || !chosen)
        co_return;
    const DownloadSelection selection = *chosen;
    // Asked again, because permission and user may both have changed while the picker was open.
    if (!store->canDownload() || !epochHolds())
        co_return;
    qint64 added = 0;
    QString failure;
    try {
        added = co_await repository->enqueueDownloads(detail, selection.episodes, selection.quality);
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    // With the page gone the outcome is not announced, though the request itself has run.
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        Toaster::instance().show(failure);
        co_return;
    }
    // Zero added means that the whole selection was already queued, which is not a failure.
    const QString message = added != 0 ? QStringLiteral("已加入 %1 集，已有任务自动跳过").arg(added)
                                        : QStringLiteral("所选集数已在下载列表中");
    // The action may be pressed after the page has closed, so it captures guarded pointers to the
    // repository and the store and not the page.
    Toaster::instance().showWithAction(message, QStringLiteral("查看"), [repository, store] {
        fireAndForget(MediaPages::openDownloads(DownloadsRequest{}, repository, QPointer<QObject>(store)));
    });
}

// The menu of the follow button. Each value comes back through chooseFollow, and removing is
// offered only while the drama is followed.
QVariantList DetailScreen::followItems() const
{
    QVariantList items;
    for (const FollowStatus status : kFollowStatuses)
        items.append(QVariantMap{{QStringLiteral("value"), followStatusName(status)},
                                 {QStringLiteral("label"), followStatusLabel(status)},
                                 {QStringLiteral("ticked"), m_follow && m_follow->status == status}});
    if (m_follow)
        items.append(QVariantMap{{QStringLiteral("value"), kRemove},
                                 {QStringLiteral("label"), QStringLiteral("取消追剧")},
                                 {QStringLiteral("ticked"), false}});
    return items;
}

void DetailScreen::chooseFollow(const QString &value)
{
    fireAndForget(followChoice(value));
}

// Applies a value from followItems; a value that is neither the removal nor a status name changes
// nothing.
QCoro::Task<> DetailScreen::followChoice(QString value)
{
    const QPointer<DetailScreen> self(this);
    const QPointer<LocalStore> store = m_store;
    if (!store || !allowed() || !epochHolds())
        co_return;
    const Drama drama = shown();
    if (value == kRemove) {
        // toggleFavorite works both ways, so without this check removing a drama that is no longer
        // followed would add it again.
        if (store->isFavorite(drama.id))
            co_await saveUserChange(self.get(), store->toggleFavorite(drama));
    } else if (const std::optional<FollowStatus> status = followStatusFromName(value)) {
        co_await saveUserChange(self.get(), store->setFollowStatus(drama, *status));
    }
}

void DetailScreen::markUpdatesRead()
{
    if (!m_store || !allowed() || !m_follow)
        return;
    fireAndForget(saveUserChange(this, m_store->markUpdatesRead(shown().id)));
}

void DetailScreen::openSeriesDrama(const QString &id)
{
    fireAndForget(seriesDrama(id));
}

// Marks the season's notice as read, then replaces this page with one for that season. The drama
// already shown and an id that is not among the seasons do nothing.
QCoro::Task<> DetailScreen::seriesDrama(QString id)
{
    const QPointer<DetailScreen> self(this);
    const QPointer<LocalStore> store = m_store;
    const Drama own = shown();
    const auto target = std::find_if(m_series.cbegin(), m_series.cend(),
                                     [&](const HongguoSeriesEntry &entry) { return entry.drama.id == id; });
    if (!store || !epochHolds() || target == m_series.cend() || id == own.id)
        co_return;
    // Copied before the wait: the save can trigger a rebuild that replaces m_series and leaves
    // `target` dangling.
    const Drama drama = target->drama;
    if (store->isFavorite(own.id)) {
        // Taken from the store rather than from m_follow, so it is current even if a rebuild is
        // still due.
        const std::optional<FollowState> state = store->following(own.id);
        const SeriesSeasonNotice *notice = state ? state->seriesSeason(id) : nullptr;
        if (notice && !notice->read) {
            co_await saveUserChange(self.get(), store->markSeriesSeasonRead(own.id, id));
            // Without the page there is nothing left to replace.
            if (!self)
                co_return;
        }
    }
    // The new page gets the same repository and store, but `download` is off, so switching seasons
    // does not open the picker.
    const QVariantMap properties{{QStringLiteral("drama"), QVariant::fromValue(drama)},
                                 {QStringLiteral("repository"), objectValue(m_repository)},
                                 {QStringLiteral("store"), objectValue(m_store)},
                                 {QStringLiteral("download"), false}};
    // The navigator outlives this page, which the replacement destroys.
    fireAndForget(PageNavigator::instance().replace(this, PageNavigator::page(u"Kavelin/Catalog", u"DetailScreen.qml"),
                                                    properties));
}

void DetailScreen::locate(int index)
{
    if (index < 0 || index >= episodeCount())
        return;
    // The page is changed before the signal, so that the tile is on the current page when the view
    // scrolls to it. The signal carries the index over all episodes, which locateOffset reduces
    // itself.
    setPage(index / kRangeSize);
    Q_EMIT located(index);
}
