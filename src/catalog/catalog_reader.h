#pragma once

#include "core/catalog_page.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>

class AppRepository;
class FeedReader;

// The four catalogue reads the catalogue engine needs, so that its several-source paths run against a fake:
// the gate of the native repository refuses every source but the primary one.
class CatalogReader
{
public:
    virtual ~CatalogReader() = default;

    // A keyed read that `cancelCatalog` cancels.
    virtual QCoro::Task<CatalogPage> catalog(QString source, QString category, bool force, qint64 page,
                                             QString query) = 0;
    // What the core holds for that source and category; not cancellable.
    virtual QCoro::Task<CatalogPage> cached(QString source, QString category) = 0;
    virtual QCoro::Task<QList<CatalogCategory>> categories(QString source, bool force) = 0;
    virtual QCoro::Task<> cancelCatalog() = 0;
};

// The reads of a repository's feeds. The tasks are the repository's own, so nothing here is needed once a read
// started; a repository that is gone, or one without feeds, fails every read.
class RepositoryCatalogReader final : public CatalogReader
{
public:
    explicit RepositoryCatalogReader(AppRepository *repository);

    QCoro::Task<CatalogPage> catalog(QString source, QString category, bool force, qint64 page,
                                     QString query) override;
    QCoro::Task<CatalogPage> cached(QString source, QString category) override;
    QCoro::Task<QList<CatalogCategory>> categories(QString source, bool force) override;
    QCoro::Task<> cancelCatalog() override;

private:
    FeedReader &feeds() const;

    QPointer<AppRepository> m_repository;
};
