#include "catalog/catalog_reader.h"

#include "core/failures.h"
#include "core/native_repository.h"

NativeCatalogReader::NativeCatalogReader(NativeRepository *repository) : m_repository(repository) {}

NativeRepository &NativeCatalogReader::repository() const
{
    if (!m_repository)
        throw AppFailure(QStringLiteral("已取消加载"));
    return *m_repository;
}

QCoro::Task<CatalogPage> NativeCatalogReader::catalog(QString source, QString category, bool force, qint64 page,
                                                      QString query)
{
    return repository().catalog(std::move(source), std::move(category), force, page, std::move(query));
}

QCoro::Task<CatalogPage> NativeCatalogReader::cached(QString source, QString category)
{
    return repository().cached(std::move(source), std::move(category));
}

QCoro::Task<QList<CatalogCategory>> NativeCatalogReader::categories(QString source, bool force)
{
    return repository().categories(std::move(source), force);
}

QCoro::Task<> NativeCatalogReader::cancelCatalog()
{
    if (!m_repository)
        return [] () -> QCoro::Task<> { co_return; }();
    return m_repository->cancelCatalog();
}
