/*
 * Forwards catalogue reads to the feed reader of a repository held by a weak pointer. The
 * repository is looked up again on each call, so one destroyed in between is noticed before it is
 * used.
 */
#include "catalog/catalog_reader.h"

#include "core/app_repository.h"
#include "core/failures.h"
#include "core/feed_reader.h"

RepositoryCatalogReader::RepositoryCatalogReader(AppRepository *repository) : m_repository(repository) {}

FeedReader &RepositoryCatalogReader::feeds() const
{
    FeedReader *reader = m_repository ? m_repository->feeds() : nullptr;
    // The reads are not coroutines, so this leaves them at the call itself, before a task exists.
    if (!reader)
        throw AppFailure(QStringLiteral("已取消加载"));
    return *reader;
}

QCoro::Task<CatalogPage> RepositoryCatalogReader::catalog(QString source, QString category, bool force, qint64 page,
                                                          QString query)
{
    return feeds().catalog(std::move(source), std::move(category), force, page, std::move(query));
}

QCoro::Task<CatalogPage> RepositoryCatalogReader::cached(QString source, QString category)
{
    return feeds().cached(std::move(source), std::move(category));
}

QCoro::Task<QList<CatalogCategory>> RepositoryCatalogReader::categories(QString source, bool force)
{
    return feeds().categories(std::move(source), force);
}

QCoro::Task<> RepositoryCatalogReader::cancelCatalog()
{
    FeedReader *reader = m_repository ? m_repository->feeds() : nullptr;
    // Nothing can be running, so cancelling succeeds at once instead of throwing as the reads do.
    if (!reader)
        return []() -> QCoro::Task<> { co_return; }();
    return reader->cancelCatalog();
}
