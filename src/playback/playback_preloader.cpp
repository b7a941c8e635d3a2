/*
 * Prepares a plan in the background and hands it over when its episode opens. prepare() arms a
 * short timer that starts a detached request, whose answer is stored with a deadline or recorded
 * as a failure with a back-off. take() moves the plan out if key and deadline still fit, then
 * clears the rest. Each request carries a step of the shared counter, so a pause, a clear or a
 * disposal makes its late answer fall away.
 */
#include "playback/playback_preloader.h"

#include "core/app_repository.h"
#include "core/async.h"
#include "core/failures.h"

#include <QDateTime>

#include <algorithm>

namespace {

const QString kNoResult = QStringLiteral("未取得预加载结果");
const QString kExpiring = QStringLiteral("下一集播放凭证即将过期");

// The time before anything was held or failed.
qint64 longAgo()
{
    // Being in the past, it reads as a passed deadline and as a back-off that is over.
    return QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
}

void ignore(const std::exception_ptr &) {}

} // namespace

PlaybackPreloader::PlaybackPreloader(AppRepository *repository, QObject *parent)
    : QObject(parent), m_repository(repository), m_validUntil(longAgo()), m_retryAfter(longAgo())
{
}

PlaybackPreloader::~PlaybackPreloader() = default;

QString PlaybackPreloader::keyOf(const Drama &drama, const Episode &episode, int quality, bool online)
{
    // The separators keep neighbouring numbers apart: without them, episode 1 at quality 20 and
    // episode 12 at quality 0 would both read 120.
    return drama.id + QChar(0) + QString::number(episode.number) + QChar(0) + QString::number(quality) + QChar(0)
           + (online ? u'1' : u'0');
}

bool PlaybackPreloader::holding() const
{
    return m_plan && Clock::instance().nowMs() < m_validUntil;
}

void PlaybackPreloader::prepare(const Drama &drama, const Episode &episode, int quality)
{
    if (m_disposed)
        return;
    // Keyed as not online, so a take() with the online flag set never matches a prepared plan.
    const QString key = keyOf(drama, episode, quality, false);
    if (key != m_key) {
        // Clearing resets the key, so the new one is set after it. A call with the same key skips
        // this and keeps the plan, the running delay and the back-off.
        clear();
        m_key = key;
    }
    // An outdated plan has to go first, or the next check would take it for a held one and prepare
    // nothing.
    if (m_plan && !holding()) {
        m_plan.reset();
        Q_EMIT changed();
    }
    if (m_plan || m_loading || m_timer.active())
        return;
    // After a failure at 100000 ms, calls are turned away until 130000 ms. Nothing is scheduled
    // for that moment; the next call after it tries again.
    if (Clock::instance().nowMs() < m_retryAfter)
        return;
    m_timer = ScheduledCall(kStartDelayMs, this, [this, drama, episode, quality] { start(drama, episode, quality); });
    Q_EMIT changed();
}

void PlaybackPreloader::start(const Drama &drama, const Episode &episode, int quality)
{
    m_loading = true;
    Q_EMIT changed();
    // Joins the current step instead of beginning one: pause() moves the counter, and m_loading
    // already keeps a second request from starting beside this one.
    const StaleStepGuard step = StaleStepGuard::join(this, m_requests);
    fireAndForget(request(this, m_repository, drama, episode, quality, step));
}

QCoro::Task<> PlaybackPreloader::request(QPointer<PlaybackPreloader> self, QPointer<AppRepository> repository,
                                         Drama drama, Episode episode, int quality, StaleStepGuard step)
{
    PlanLease answer;
    QString failure;
    try {
        if (!repository)
            throw Failure(kNoResult);
        const std::optional<PlaybackPlan> plan =
            co_await repository->preload(std::move(drama), std::move(episode), quality);
        if (plan)
            answer = PlanLease(repository, *plan);
    } catch (const Failure &error) {
        failure = error.message().isEmpty() ? kNoResult : error.message();
    } catch (...) {
        failure = kNoResult;
    }
    // A stale answer is dropped with this frame.
    if (!step.holds())
        co_return;
    // An answer without an address is a failure too, so it starts the back-off instead of being
    // held.
    if (failure.isEmpty() && (!answer || answer->url.isEmpty())) {
        answer.reset();
        failure = kNoResult;
    }
    if (failure.isEmpty()) {
        const qint64 now = Clock::instance().nowMs();
        qint64 validUntil = now + kHoldMs;
        // A plan expiring in 60 s is held for 55 s, one expiring in 300 s for 120 s. An expiry of
        // zero or less sets no limit of its own.
        if (answer->expiresAt > 0)
            validUntil = std::min(validUntil, answer->expiresAt - kExpiryMarginMs);
        // Reached when the plan has 5 s or less left.
        if (validUntil <= now) {
            answer.reset();
            failure = kExpiring;
        } else {
            self->m_plan = std::move(answer);
            self->m_validUntil = validUntil;
            self->m_error.clear();
        }
    }
    if (!failure.isEmpty())
        self->fail(failure);
    // A stale request never gets here: pause() has lowered the flag for it, and a newer request
    // may have raised it again.
    self->m_loading = false;
    Q_EMIT self->changed();
}

void PlaybackPreloader::fail(const QString &text)
{
    m_error = text;
    m_retryAfter = Clock::instance().nowMs() + kBackOffMs;
}

PlanLease PlaybackPreloader::take(const Drama &drama, const Episode &episode, bool online, int quality)
{
    PlanLease taken;
    // An unset key equals no string, so a cleared preloader gives an empty lease.
    if (m_key == keyOf(drama, episode, quality, online) && holding())
        taken = std::move(m_plan);
    // Runs on a miss too, so opening another episode also stops a preload under way and gives its
    // plan back.
    clear();
    return taken;
}

void PlaybackPreloader::pause()
{
    const bool stopped = m_loading || m_timer.active();
    // Superseded before the cancellation, so whatever the request still answers is already stale
    // and records no failure.
    m_requests.supersede();
    m_timer.cancel();
    if (m_loading && m_repository)
        fireAndForget(m_repository->cancelPreload(), ignore);
    m_loading = false;
    if (stopped && !m_disposed)
        Q_EMIT changed();
}

void PlaybackPreloader::clear()
{
    const bool had = m_plan || m_key || !m_error.isEmpty();
    pause();
    m_plan.reset();
    m_key.reset();
    m_retryAfter = longAgo();
    m_error.clear();
    // Cleared on every open and every refresh that finds nothing to prepare: only a change is announced.
    if (had && !m_disposed)
        Q_EMIT changed();
}

void PlaybackPreloader::dispose()
{
    if (m_disposed)
        return;
    // Set before clearing, so that neither clear() nor the pause inside it emits a signal.
    m_disposed = true;
    clear();
}

QString PlaybackPreloader::status() const
{
    if (holding()) {
        if (m_plan->local)
            return QStringLiteral("下一集已下载");
        if (m_plan->prefetchedBytes < 1)
            return QStringLiteral("下一集播放地址已准备");
        // Rounded up to whole units: 1 byte shows as 1 KB, 1025 bytes as 2 KB.
        return QStringLiteral("下一集已准备 · 预取 ") + QString::number((m_plan->prefetchedBytes + 1023) / 1024)
               + QStringLiteral(" KB");
    }
    if (m_loading || m_timer.active())
        return QStringLiteral("正在准备下一集");
    if (!m_error.isEmpty())
        return QStringLiteral("下一集预加载暂不可用，切集时会重新获取");
    return QStringLiteral("播放后段提前准备下一集");
}
