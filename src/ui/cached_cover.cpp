/*
 * Turns a drama and a repository into the address of a cover image, and asks again after a
 * failure. A new repository or cover leads to restart(), which sends an unforced request(); load()
 * awaits the file path and ends in setState() or showFailed(). A changed cover revision sets
 * m_stale and a failure sets m_failed; once both hold, a forced retry is queued for a later frame.
 * Each request takes a new step from m_requests, so a slow earlier answer cannot overwrite a later
 * one.
 */
#include "ui/cached_cover.h"

#include "core/app_repository.h"
#include "core/async.h"
#include "core/catalog_updates.h"
#include "ui/cover_image_cache.h"
#include "ui/next_frame.h"

#include <QQmlEngine>
#include <QQuickWindow>

CachedCover::CachedCover(QObject *parent) : QObject(parent) {}

CachedCover::~CachedCover()
{
    disconnect(m_listener);
}

void CachedCover::classBegin()
{
    // m_complete starts out true, so an object made in C++ works at once. QML calls this first,
    // which holds restart() back until the initial properties are all set.
    m_complete = false;
}

void CachedCover::componentComplete()
{
    // The engine that shows covers gets the decoding provider with its first cover.
    if (QQmlEngine *engine = qmlEngine(this); engine && !engine->imageProvider(CoverImageCache::providerId()))
        engine->addImageProvider(CoverImageCache::providerId(), new CoverImageProvider);
    m_complete = true;
    // Before restart(), which reads the starting revision from the m_updates that listen() sets.
    listen();
    restart();
}

void CachedCover::setRepository(AppRepository *repository)
{
    if (m_repository == repository)
        return;
    m_repository = repository;
    Q_EMIT repositoryChanged();
    listen();
    restart();
}

void CachedCover::setDrama(const Drama &drama)
{
    if (m_drama == drama)
        return;
    // Compared before m_drama is overwritten. A record that differs only in other fields keeps the
    // cover it has, unless no request was ever started.
    const bool sameCover = m_drama.id == drama.id && m_drama.cover == drama.cover
                           && m_drama.source == drama.source;
    m_drama = drama;
    Q_EMIT dramaChanged();
    if (!sameCover || !m_started)
        restart();
}

void CachedCover::setView(QQuickItem *view)
{
    if (m_view == view)
        return;
    m_view = view;
    Q_EMIT viewChanged();
}

void CachedCover::setRadius(qreal radius)
{
    if (qFuzzyCompare(m_radius, radius))
        return;
    m_radius = radius;
    // Only the address changes with the look; the file is not requested again.
    Q_EMIT sourceChanged();
}

void CachedCover::setShade(bool shade)
{
    if (m_shade == shade)
        return;
    m_shade = shade;
    Q_EMIT sourceChanged();
}

QUrl CachedCover::source() const
{
    if (m_status != Status::Ready)
        return {};
    return CoverImageCache::sourceFor(m_path, CoverLook(m_radius, m_shade), m_loads);
}

void CachedCover::listen()
{
    CatalogUpdates *updates = m_repository ? m_repository->updates() : nullptr;
    if (updates == m_updates && m_listener)
        return;
    disconnect(m_listener);
    m_updates = updates;
    if (updates)
        m_listener = connect(updates, &CatalogUpdates::changed, this, &CachedCover::onUpdates);
}

void CachedCover::restart()
{
    // A drama without an id has no cover to ask for.
    if (!m_complete || !m_repository || m_drama.id.isEmpty())
        return;
    m_started = true;
    m_failed = false;
    m_stale = false;
    m_failedPath.clear();
    // Taken when the request starts, so that only a change after this moment counts as news.
    m_revision = m_updates ? m_updates->coverRevision(m_drama.id) : 0;
    request(m_drama, false);
}

void CachedCover::request(Drama drama, bool force)
{
    const StaleStepGuard step = StaleStepGuard::begin(this, m_requests);
    setState(Status::Loading, {});
    fireAndForget(load(std::move(drama), force, step));
}

QCoro::Task<> CachedCover::load(Drama drama, bool force, StaleStepGuard step)
{
    QPointer<AppRepository> repository = m_repository;
    if (!repository)
        co_return;
    QString path;
    bool failed = false;
    try {
        path = co_await repository->cover(std::move(drama), force);
    } catch (...) {
        failed = true;
    }
    // Only the request made last may change what is shown.
    if (!step.holds())
        co_return;
    // An exception and an empty path end alike: failed, with no path for a retry to evict.
    if (failed || path.isEmpty())
        showFailed({});
    else
        setState(Status::Ready, path);
}

void CachedCover::imageFailed()
{
    // A late report about an earlier image is ignored while a new request is loading.
    if (m_status == Status::Ready)
        showFailed(m_path);
}

void CachedCover::showFailed(const QString &path)
{
    setState(Status::Failed, path);
    m_failed = true;
    m_failedPath = path;
    // The revision may have changed while the request was still running; that news waited in
    // m_stale until now.
    if (m_stale)
        queueRetry();
}

void CachedCover::onUpdates()
{
    if (!m_updates)
        return;
    const qint64 revision = m_updates->coverRevision(m_drama.id);
    if (revision == m_revision)
        return;
    m_revision = revision;
    m_stale = true;
    if (m_failed)
        queueRetry();
}

void CachedCover::queueRetry()
{
    if (m_retryQueued || !m_stale)
        return;
    // Several updates before the next frame lead to one retry.
    m_retryQueued = true;
    // Never inside the notification: the publisher is mid-change.
    NextFrame::after(m_view, this, [this] {
        m_retryQueued = false;
        // Checked again because retry() or restart() may have cleared m_stale while the frame was
        // awaited.
        if (shown() && m_stale) {
            m_stale = false;
            retryWith(m_failedPath);
        }
    });
}

void CachedCover::retry()
{
    if (m_failed)
        retryWith(m_failedPath);
}

void CachedCover::retryWith(QString path)
{
    if (!path.isEmpty())
        CoverImageCache::instance().evict(path);
    if (!shown())
        return;
    m_failed = false;
    m_stale = false;
    m_failedPath.clear();
    // The request uses the record m_updates has now, while m_drama keeps what the setter gave.
    const Drama newest = m_updates ? m_updates->current(m_drama) : m_drama;
    request(newest, true);
}

bool CachedCover::shown() const
{
    // Without a view (tests) the state machine runs on its own.
    return !m_view || m_view->window();
}

void CachedCover::setState(Status status, const QString &path)
{
    const bool statusChanged = m_status != status;
    // A second Ready with the same path still changes the source, because m_loads is part of the
    // address. All fields are stored before either signal, so handlers read a matching status,
    // path and address.
    const bool sourceChanged = statusChanged || m_path != path || status == Status::Ready;
    m_status = status;
    m_path = path;
    if (status == Status::Ready)
        ++m_loads;
    if (statusChanged)
        Q_EMIT this->statusChanged();
    if (sourceChanged)
        Q_EMIT this->sourceChanged();
}
