/*
 * Keeps danmaku pages loaded around the playback position and tells listeners when the items,
 * their visibility or their motion change. The player's state comes in through `setPlan`, `update`
 * and the seek calls; once the state allows it, `ensureWindow` picks a start time and runs `load`,
 * one request at a time. `load` stores the page or a back-off, rebuilds the flat item list and
 * calls `ensureWindow` again. Whatever makes a pending request obsolete goes through `cancel`,
 * after which its answer is dropped. Between updates, `clockPositionMs` extrapolates from an
 * anchor taken by `resetMotion`.
 */
#include "playback/danmaku/danmaku_controller.h"

#include "core/app_repository.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/failures.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

qint64 clampPosition(qint64 ms)
{
    return std::clamp<qint64>(ms, 0, DanmakuController::kMaxPositionMs);
}

// A page the reader let through may still not be the one asked for: the fake repositories of tests and any
// other implementation skip the reader.
bool fits(const DanmakuPage &page, const QString &danmakuId, qint64 start, qint64 durationMs)
{
    // `nextMs` must lie beyond the start because `ensureWindow` asks from there next; otherwise
    // loading would never advance.
    if (page.danmakuId != danmakuId || page.startMs != start || page.nextMs <= start || page.nextMs > durationMs
        || page.items.size() > DanmakuPage::kMaxItems)
        return false;
    return std::all_of(page.items.cbegin(), page.items.cend(),
                       [&](const DanmakuItem &item) { return item.timeMs >= start && item.timeMs < page.nextMs; });
}

} // namespace

DanmakuController::DanmakuController(AppRepository *repository, QObject *parent)
    : QObject(parent), m_repository(repository)
{
}

DanmakuController::~DanmakuController()
{
    // Nothing may answer into a destroyed controller; a superseded load already drops it, cancel tells the core.
    if (!m_disposed)
        dispose();
}

bool DanmakuController::supported() const
{
    return m_plan && !m_plan->local && !m_plan->session.isEmpty() && !m_plan->danmakuId.isEmpty();
}

bool DanmakuController::visible() const
{
    // A duration of 0 stands for unknown and hides everything. `load` also relies on this test,
    // since `supported` guarantees that a plan is set.
    return !m_disposed && supported() && m_enabled && m_allowed && m_foreground && !m_seeking && m_durationMs > 0
           && m_positionMs < m_durationMs;
}

bool DanmakuController::moving() const
{
    // Buffering freezes the items without hiding them.
    return visible() && m_playing && !m_buffering;
}

bool DanmakuController::canRetry() const
{
    // Entries do not vanish when their delay runs out, so a retry stays on offer until a load
    // succeeds or the list is cleared.
    return visible() && !m_retryAfter.empty();
}

// The first matching case wins, so the order is the priority.
QString DanmakuController::status() const
{
    if (!m_enabled)
        return QStringLiteral("弹幕已关闭");
    if (m_plan && m_plan->local)
        return QStringLiteral("本地播放不加载弹幕");
    if (m_plan && !supported())
        return QStringLiteral("本集暂不支持弹幕");
    if (canRetry())
        return QStringLiteral("弹幕暂不可用，可重试");
    // Shown only while no page is held; loading ahead leaves the item count on display.
    if (m_loadingStart && m_pages.empty())
        return QStringLiteral("正在加载弹幕");
    if (m_pages.empty())
        return QStringLiteral("等待播放");
    if (!m_items.isEmpty())
        return QStringLiteral("已载入 %1 条弹幕").arg(m_items.size());
    return QStringLiteral("这段暂无弹幕");
}

QList<qint64> DanmakuController::pageStarts() const
{
    QList<qint64> starts;
    for (const DanmakuPage &page : m_pages)
        starts << page.startMs;
    return starts;
}

QList<qint64> DanmakuController::backedOffStarts() const
{
    QList<qint64> starts;
    for (const auto &[start, until] : m_retryAfter)
        starts << start;
    return starts;
}

qint64 DanmakuController::now() const
{
    return Clock::instance().elapsedMs();
}

// Loading does not start here: the zeroed duration and `m_allowed` keep `visible` false until
// `update` brings the new episode's values.
void DanmakuController::setPlan(std::optional<PlaybackPlan> plan)
{
    if (m_disposed || plan == m_plan)
        return;
    cancel();
    m_plan = std::move(plan);
    clearPages();
    m_retryAfter.clear();
    rebuildItems();
    m_seeking = false;
    m_allowed = false;
    m_positionMs = 0;
    m_durationMs = 0;
    resetMotion();
    notify();
}

void DanmakuController::update(const Feed &feed)
{
    if (m_disposed)
        return;
    // Taken before any member changes, so that the transitions can be detected further down.
    const bool wasVisible = visible();
    const bool wasMoving = moving();
    const double previousRate = m_rate;

    const qint64 p = clampPosition(feed.positionMs);
    const qint64 d = feed.durationMs;
    const qint64 elapsed = m_anchor.time ? std::clamp<qint64>(now() - *m_anchor.time, 0, kMaxPositionMs) : 0;
    // Where the anchor says playback should be by now. From 10000 ms at rate 2, 500 ms later,
    // 11000 is expected, and a report near that is no drift.
    const double expected = double(m_anchor.positionMs) + (m_anchor.moving ? double(elapsed) * m_anchor.rate : 0.0);
    const bool drift = !m_seeking && std::abs(double(p) - expected) > double(kDriftMs);
    // Learning the duration for the first time is not a change, hence the second condition.
    const bool durationChange = d != m_durationMs && m_durationMs > 0;
    // Any step backwards counts, but a step forwards only beyond `kJumpMs`.
    const bool jump = !m_seeking && (p < m_positionMs || p - m_positionMs > kJumpMs);

    // Pages were requested and checked against the old duration, so they go as well. A jump only
    // drops the pending request, since held pages may still cover the new position.
    if (durationChange) {
        cancel();
        clearPages();
        m_retryAfter.clear();
        rebuildItems();
    } else if (jump) {
        cancel();
    }

    // Reports during a seek are ignored; `endSeek` supplies the position.
    if (!m_seeking)
        m_positionMs = p;
    m_durationMs = d < 1 || d > kMaxPositionMs ? 0 : d;
    // Zero, negative, infinite and NaN rates all become normal speed.
    m_rate = std::isfinite(feed.rate) && feed.rate > 0 ? feed.rate : 1.0;
    m_allowed = feed.allowed;
    m_foreground = feed.foreground;
    m_playing = feed.playing;
    m_buffering = feed.buffering;

    if (wasVisible && !visible())
        cancel();
    // Each reset raises the motion revision and makes `notify` emit `motionChanged`, so ordinary
    // updates must not cause one.
    if (drift || jump || durationChange || wasVisible != visible() || wasMoving != moving() || previousRate != m_rate)
        resetMotion();
    notify();
    ensureWindow();
}

void DanmakuController::beginSeek()
{
    if (m_disposed)
        return;
    cancel();
    // Set before `resetMotion`, which then records a standing anchor at the old position.
    m_seeking = true;
    resetMotion();
    notify();
}

void DanmakuController::endSeek(qint64 positionMs)
{
    if (m_disposed)
        return;
    m_seeking = false;
    m_positionMs = clampPosition(positionMs);
    resetMotion();
    notify();
    ensureWindow();
}

// Switching either way discards the pages, so enabling starts afresh. When disabling,
// `ensureWindow` returns at once.
void DanmakuController::setEnabled(bool enabled)
{
    if (m_disposed || enabled == m_enabled)
        return;
    m_enabled = enabled;
    cancel();
    m_retryAfter.clear();
    clearPages();
    rebuildItems();
    resetMotion();
    notify();
    ensureWindow();
}

void DanmakuController::retry()
{
    if (m_disposed || !visible())
        return;
    m_retryAfter.clear();
    ensureWindow();
    // Needed even if no load starts, because clearing the back-offs changes `canRetry` and the
    // status text.
    notify();
}

void DanmakuController::dispose()
{
    if (m_disposed)
        return;
    // Set first, so that `visible` is already false and the public setters do nothing from here
    // on.
    m_disposed = true;
    cancel();
    disconnect(this, &DanmakuController::changed, nullptr, nullptr);
    disconnect(this, &DanmakuController::motionChanged, nullptr, nullptr);
}

void DanmakuController::notify()
{
    Q_EMIT changed();
    const std::tuple<int, int, bool> motion{m_motionRevision, m_itemsRevision, visible()};
    if (motion == m_toldMotion)
        return;
    // Stored before emitting, so that a slot calling back into the controller does not get the
    // same motion announced twice.
    m_toldMotion = motion;
    Q_EMIT motionChanged();
}

// From an anchor at 10000 ms with rate 1.5, 2000 ms later this gives 13000, held within the
// duration when that is known. A standing anchor returns its own position.
qint64 DanmakuController::clockPositionMs() const
{
    if (!m_anchor.moving || !m_anchor.time)
        return m_anchor.positionMs;
    const qint64 elapsed = std::clamp<qint64>(now() - *m_anchor.time, 0, kMaxPositionMs);
    const qint64 end = m_durationMs > 0 ? m_durationMs : kMaxPositionMs;
    return std::clamp<qint64>(m_anchor.positionMs + qint64(std::llround(double(elapsed) * m_anchor.rate)), 0, end);
}

void DanmakuController::cancel()
{
    // Done even with nothing pending. The repository is told only about a request in flight, and
    // its failure is ignored because the answer is dropped anyway.
    m_loads.supersede();
    if (!m_loadingStart)
        return;
    m_loadingStart.reset();
    if (AppRepository *repository = m_repository)
        fireAndForget(repository->cancelDanmaku(), [](const std::exception_ptr &) {});
}

// Call this after position, rate and the playing flags are updated, because the anchor copies
// them.
void DanmakuController::resetMotion()
{
    ++m_motionRevision;
    m_anchor = Anchor{now(), m_positionMs, m_rate, moving()};
}

// The end is exclusive, and where pages overlap the one starting latest wins.
const DanmakuPage *DanmakuController::covering(qint64 t) const
{
    const DanmakuPage *found = nullptr;
    for (const DanmakuPage &page : m_pages) {
        if (page.startMs <= t && t < page.nextMs && (!found || page.startMs > found->startMs))
            found = &page;
    }
    return found;
}

bool DanmakuController::holdsPage(qint64 start) const
{
    return std::any_of(m_pages.cbegin(), m_pages.cend(), [start](const DanmakuPage &page) {
        return page.startMs == start;
    });
}

void DanmakuController::ensureWindow()
{
    if (!visible() || m_buffering || m_loadingStart)
        return;
    // Integer division rounds down to a window start: with a window of 60000 ms, say, position
    // 125000 gives 120000.
    qint64 candidate = m_positionMs / kWindowMs * kWindowMs;
    // The back-off of a failed ask covers from here to the candidate.
    qint64 backedOffFrom = candidate;
    if (const DanmakuPage *page = covering(m_positionMs)) {
        // While playback stands still, the page under the position is enough and nothing is loaded
        // ahead.
        if (!moving())
            return;
        candidate = page->nextMs;
        backedOffFrom = candidate;
        // Looks ahead only within `kLeadMs` of the page's end, and not past the episode's end or
        // into a stretch already held.
        if (m_positionMs < candidate - kLeadMs || candidate >= m_durationMs || covering(candidate))
            return;
    } else if (holdsPage(candidate)) {
        // That window ended before the position: ask from the position itself. An ask from an earlier position
        // of the same gap that failed holds the whole gap back, or every later position would ask again at once.
        candidate = m_positionMs;
    }
    const qint64 t = now();
    // If an ask from 50000 failed in a gap whose window starts at 0, position 52000 searches 0 to
    // 52000, finds that entry and waits until it expires.
    if (std::any_of(m_retryAfter.cbegin(), m_retryAfter.cend(), [&](const auto &entry) {
            return entry.first >= backedOffFrom && entry.first <= candidate && t < entry.second;
        }))
        return;
    fireAndForget(load(candidate));
}

QCoro::Task<> DanmakuController::load(qint64 start)
{
    const StaleStepGuard step = StaleStepGuard::join(this, m_loads);
    // Copies, because the members can change while the request is awaited.
    const PlaybackPlan plan = *m_plan;
    const qint64 durationMs = m_durationMs;
    // Set before `notify`, so that a slot reaching `ensureWindow` cannot start a second load.
    m_loadingStart = start;
    notify();

    std::optional<DanmakuPage> page;
    try {
        AppRepository *repository = m_repository;
        if (!repository)
            throw AppFailure(QStringLiteral("当前环境不支持弹幕"));
        DanmakuPage reply = co_await repository->danmaku(plan, start, durationMs);
        // After the wait the controller may have moved on or be gone, so no member is touched
        // before this check.
        if (!step.holds())
            co_return;
        if (!fits(reply, plan.danmakuId, start, durationMs))
            throw FormatError(QStringLiteral("弹幕时间范围无效"));
        page = std::move(reply);
    } catch (...) {
        // Any failure of the request or of the page backs the window off; the cases are told apart by none.
    }
    // Repeated for the failure path: a superseded request must neither record a back-off nor clear
    // the `m_loadingStart` of a newer load.
    if (!step.holds())
        co_return;
    if (page) {
        keepPage(std::move(*page));
        forgetBackOff(start);
        rebuildItems();
    } else {
        backOff(start);
    }
    // Cleared before `ensureWindow`, which would otherwise return at once. After a failure the new
    // back-off stops it from asking again immediately.
    m_loadingStart.reset();
    notify();
    ensureWindow();
}

// A page with the same start is replaced. Beyond `kMaxPages` those starting farthest from the
// position go: at 100000, starts of 0, 60000 and 120000 are 100000, 40000 and 20000 away, so 0 is
// dropped first.
void DanmakuController::keepPage(DanmakuPage page)
{
    const auto held = std::find_if(m_pages.begin(), m_pages.end(),
                                   [&](const DanmakuPage &p) { return p.startMs == page.startMs; });
    if (held != m_pages.end())
        *held = std::move(page);
    else
        m_pages.push_back(std::move(page));
    if (int(m_pages.size()) <= kMaxPages)
        return;
    const qint64 position = m_positionMs;
    std::stable_sort(m_pages.begin(), m_pages.end(), [position](const DanmakuPage &a, const DanmakuPage &b) {
        return std::abs(a.startMs - position) < std::abs(b.startMs - position);
    });
    m_pages.resize(kMaxPages);
}

// Renewing an entry keeps its place in the list; when the list is full, the entry at the front is
// removed.
void DanmakuController::backOff(qint64 start)
{
    const auto held = std::find_if(m_retryAfter.begin(), m_retryAfter.end(),
                                   [start](const auto &entry) { return entry.first == start; });
    if (held != m_retryAfter.end()) {
        held->second = now() + kRetryDelayMs;
        return;
    }
    m_retryAfter.emplace_back(start, now() + kRetryDelayMs);
    while (int(m_retryAfter.size()) > kMaxRetryEntries)
        m_retryAfter.erase(m_retryAfter.begin());
}

void DanmakuController::forgetBackOff(qint64 start)
{
    std::erase_if(m_retryAfter, [start](const auto &entry) { return entry.first == start; });
}

void DanmakuController::clearPages()
{
    m_pages.clear();
}

// Pages are visited by start time because `keepPage` may leave them sorted by distance. An id
// found in several pages is taken from the earliest one. The raised revision makes the next
// `notify` emit `motionChanged`.
void DanmakuController::rebuildItems()
{
    std::vector<const DanmakuPage *> ordered;
    for (const DanmakuPage &page : m_pages)
        ordered.push_back(&page);
    std::sort(ordered.begin(), ordered.end(),
              [](const DanmakuPage *a, const DanmakuPage *b) { return a->startMs < b->startMs; });
    QList<DanmakuItem> items;
    QSet<QString> seen;
    for (const DanmakuPage *page : ordered) {
        for (const DanmakuItem &item : page->items) {
            if (!seen.contains(item.id)) {
                seen.insert(item.id);
                items << item;
            }
        }
    }
    // Stable, so items with equal times keep the order of their pages.
    std::stable_sort(items.begin(), items.end(),
                     [](const DanmakuItem &a, const DanmakuItem &b) { return a.timeMs < b.timeMs; });
    m_items = std::move(items);
    ++m_itemsRevision;
}
