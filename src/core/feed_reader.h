#pragma once

#include "core/catalog_page.h"
#include "core/ranking.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

// What the catalogue screens read besides drama data: the sources' catalogue pages, search suggestions, the
// recommendations feed and the ranking boards. A repository offers it through `AppRepository::feeds` when it
// can; each cancel abandons the reads of its family that are still in flight.
class FeedReader
{
public:
    virtual ~FeedReader() = default;

    virtual QCoro::Task<CatalogPage> catalog(QString source, QString category = {}, bool force = false,
                                             qint64 page = 1, QString query = {}) = 0;
    // What the core holds for that source and category; not cancellable.
    virtual QCoro::Task<CatalogPage> cached(QString source, QString category = {}) = 0;
    virtual QCoro::Task<QList<CatalogCategory>> categories(QString source, bool force = false) = 0;
    virtual QCoro::Task<> cancelCatalog() = 0;

    virtual QCoro::Task<QStringList> suggestions(QString query) = 0;
    virtual QCoro::Task<> cancelSuggestions() = 0;

    virtual QCoro::Task<CatalogPage> recommendations(QString category, bool force = false, bool more = false) = 0;
    virtual QCoro::Task<> cancelRecommendations() = 0;

    virtual QCoro::Task<QList<RankingBoard>> rankingBoards() = 0;
    virtual QCoro::Task<RankingPage> rankings(QString board, bool force = false, qint64 page = 1) = 0;
};
