/*
 * Asks the repository to start source jobs, polls their status, and turns the replies into two
 * signals: one for a changed state, one for a source whose catalogue a finished job has changed.
 * Replies to start requests and to polls both end in accept(), which stores the status and decides
 * whether it is news. Both coroutines check valid() again between awaits, because the user, the
 * store or the updater itself may change while they are suspended. Sources stay in m_submitting
 * while their start is pending, and m_requestCounts tells a poll that a start overtook it.
 */
#include "catalog/library_updater.h"

#include "core/app_repository.h"
#include "core/async.h"
#include "core/clock.h"
#include "store/local_store.h"

#include <QStringList>

namespace {

constexpr qint64 kWatchIntervalMs = 2000;
// Ticks between polls while nothing runs.
constexpr int kIdleTicks = 5;

// A job of another kind still updates the stored status, but never raises updated().
bool changesCatalogue(const QString &operation)
{
    static const QSet<QString> operations{QStringLiteral("update"), QStringLiteral("more"), QStringLiteral("metadata"),
                                          QStringLiteral("vipMetadata"), QStringLiteral("retrySave")};
    return operations.contains(operation);
}

QString timeText(const std::optional<DateTime> &time)
{
    return time ? QString::fromStdString(time->toIsoString()) : QStringLiteral("-");
}

} // namespace

LibraryUpdater::LibraryUpdater(AppRepository *repository, LocalStore *store, QObject *parent)
    : QObject(parent), m_repository(repository), m_store(store), m_user(StaleStepGuard::of(this, store))
{
}

LibraryUpdater::~LibraryUpdater() = default;

QString LibraryUpdater::signature(const SourceStatus &status)
{
    const QStringList parts{status.operation,         timeText(status.startedAt), timeText(status.finishedAt),
                            timeText(status.updatedAt), QString::number(status.count), status.storageError};
    return parts.join(u'|');
}

bool LibraryUpdater::valid() const
{
    return !m_disposed && m_user.holds() && m_repository && !m_store->locked() && !m_store->blocked();
}

void LibraryUpdater::notify()
{
    if (valid())
        Q_EMIT changed();
}

bool LibraryUpdater::busy(const QString &sourceId) const
{
    if (m_submitting.contains(sourceId))
        return true;
    const auto status = m_statuses.constFind(sourceId);
    return status != m_statuses.cend() && status->running;
}

QCoro::Task<> LibraryUpdater::update(QList<SourceSite> sites)
{
    if (!valid())
        co_return;
    // Repeated, forbidden and busy sources drop out: A, A, B with B running leaves only A.
    QStringList candidates;
    for (const SourceSite &site : std::as_const(sites)) {
        if (!candidates.contains(site.id) && m_store->allowsSource(site.id) && !busy(site.id))
            candidates.append(site.id);
    }
    // All candidates are marked before the first await, so a second update() in the meantime finds
    // them busy, including those still waiting their turn.
    for (const QString &source : std::as_const(candidates)) {
        m_submitting.insert(source);
        ++m_requestCounts[source];
    }
    notify();

    const QPointer<LibraryUpdater> self(this);
    for (const QString &source : std::as_const(candidates)) {
        // Leaves the loop instead of returning, so that the marks of the sources not yet asked are
        // still cleared below.
        if (!valid() || !m_store->allowsSource(source))
            break;
        try {
            const SourceStatus status = co_await m_repository->startSourceJob(source, QStringLiteral("update"));
            if (!self)
                co_return;
            accept(status, true);
        } catch (...) {
            // A failed start shows nothing; the next poll brings the source's real status.
        }
        if (!self)
            co_return;
        // Removed only after accept() has stored the reply, so a source whose job is running goes
        // from pending to running without looking idle in between.
        m_submitting.remove(source);
        notify();
    }
    for (const QString &source : std::as_const(candidates))
        m_submitting.remove(source);
    notify();
}

void LibraryUpdater::accept(const SourceStatus &status, bool submitted)
{
    if (!valid() || !m_store->allowsSource(status.source))
        return;
    m_statuses.insert(status.source, status);
    // A status without a finish time is not news from a poll, but a start reply that is no longer
    // running counts as finished even without one.
    if (status.running || (!status.finishedAt && !submitted))
        return;
    if (!changesCatalogue(status.operation))
        return;
    const QString current = signature(status);
    // The same finished job comes back with every poll, and its equal signature stops it here. The
    // first one seen for a source has no stored signature, so it is reported.
    if (m_signatures.value(status.source) == current)
        return;
    m_signatures.insert(status.source, current);
    Q_EMIT updated(status.source);
}

QCoro::Task<> LibraryUpdater::refresh()
{
    if (m_refreshing || !valid())
        co_return;
    m_refreshing = true;
    const QPointer<LibraryUpdater> self(this);
    // Cleared on every way out, a failure or the updater's end included.
    struct Finish {
        // A guarded pointer, since the coroutine can resume after the updater was destroyed.
        QPointer<LibraryUpdater> updater;
        ~Finish()
        {
            if (updater) {
                updater->m_refreshing = false;
                updater->notify();
            }
        }
    } finish{self};

    const QList<SourceSite> sources = m_store->sources();
    for (const SourceSite &site : sources) {
        if (!self || !valid())
            co_return;
        // If the count was 1 here and an update() raises it to 2 during the await, the reply may
        // describe the time before that job and is dropped.
        const int count = m_requestCounts.value(site.id);
        try {
            const SourceStatus status = co_await m_repository->sourceStatus(site.id);
            if (self && valid() && m_requestCounts.value(site.id) == count)
                accept(status);
        } catch (...) {
            // A failed poll shows nothing.
        }
    }
}

void LibraryUpdater::startWatching()
{
    if (m_ticker || !valid())
        return;
    fireAndForget(refresh());
    m_ticker = new Ticker(this);
    connect(m_ticker, &Ticker::tick, this, &LibraryUpdater::tick);
    m_ticker->start(kWatchIntervalMs);
}

void LibraryUpdater::tick()
{
    ++m_ticks;
    const bool running = std::any_of(m_statuses.cbegin(), m_statuses.cend(),
                                     [](const SourceStatus &status) { return status.running; });
    if (running || m_ticks % kIdleTicks == 0)
        fireAndForget(refresh());
}

void LibraryUpdater::dispose()
{
    // Set first, so that suspended coroutines find valid() false when they resume and neither
    // store nor report anything.
    m_disposed = true;
    if (m_ticker) {
        m_ticker->stop();
        m_ticker->deleteLater();
        m_ticker = nullptr;
    }
    disconnect(this, &LibraryUpdater::changed, nullptr, nullptr);
    disconnect(this, &LibraryUpdater::updated, nullptr, nullptr);
}
