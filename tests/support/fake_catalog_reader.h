#pragma once

#include "catalog/catalog_reader.h"
#include "core/completion.h"
#include "core/failures.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>

// Catalogue reads of any sources, answered from what a test set. The actions named in `holding` wait until the test
// releases them, so that a test decides the order replies arrive in; every call is recorded, and the calls in
// flight are counted.
class FakeCatalogReader final : public CatalogReader
{
public:
    struct Call {
        QString action;
        QString source;
        QString category;
        qint64 page = 1;
        QString query;
        bool force = false;
    };

    struct Held {
        Call call;
        Completion<CatalogPage> reply;
    };

    // Per source, its whole catalogue in the source's order.
    QHash<QString, QList<Drama>> dramas;
    // Per source, its native categories; a catalogue read of category id X gives the dramas whose category is
    // that category's name.
    QHash<QString, QList<CatalogCategory>> categoryLists;
    qint64 pageSize = 20;
    // "catalog:<source>", "cached:<source>" or "categories:<source>" -> the text that read fails with.
    QHash<QString, QString> failures;
    // "<source>|<category>" -> what the cache holds; an empty page when absent.
    QHash<QString, CatalogPage> cachedPages;
    // "catalog", "cached", "cancelCatalog": those calls wait for the test.
    QSet<QString> holding;

    QList<Call> calls;
    QList<Held> held;
    QList<Completion<void>> heldCancels;
    int cancels = 0;
    int inFlight = 0;
    int maxInFlight = 0;

    QCoro::Task<CatalogPage> catalog(QString source, QString category, bool force, qint64 page, QString query) override
    {
        return read(Call{QStringLiteral("catalog"), source, category, page, query, force});
    }

    QCoro::Task<CatalogPage> cached(QString source, QString category) override
    {
        return read(Call{QStringLiteral("cached"), source, category, 1, {}, false});
    }

    QCoro::Task<QList<CatalogCategory>> categories(QString source, bool force) override
    {
        calls << Call{QStringLiteral("categories"), source, {}, 1, {}, force};
        if (const auto failure = failures.constFind(QStringLiteral("categories:") + source); failure != failures.cend())
            throw AppFailure(*failure);
        co_return categoryLists.value(source);
    }

    QCoro::Task<> cancelCatalog() override
    {
        ++cancels;
        if (holding.contains(QStringLiteral("cancelCatalog"))) {
            Completion<void> done;
            heldCancels << done;
            co_await done;
        }
    }

    // Answers the held call at `index` from the script (or its failure).
    void release(qsizetype index = 0)
    {
        Held next = held.takeAt(index);
        try {
            next.reply.resolve(answer(next.call));
        } catch (...) {
            next.reply.reject(std::current_exception());
        }
    }

    void fail(qsizetype index, const QString &text) { held.takeAt(index).reply.fail(AppFailure(text)); }

    void releaseCancel(qsizetype index = 0) { heldCancels.takeAt(index).resolve(); }

    [[nodiscard]] int count(const QString &action) const
    {
        return int(std::count_if(calls.cbegin(), calls.cend(), [&](const Call &call) { return call.action == action; }));
    }

    [[nodiscard]] QList<qint64> pagesAsked(const QString &source) const
    {
        QList<qint64> pages;
        for (const Call &call : calls) {
            if (call.action == QStringLiteral("catalog") && call.source == source)
                pages << call.page;
        }
        return pages;
    }

    [[nodiscard]] CatalogPage answer(const Call &call) const
    {
        if (const auto failure = failures.constFind(call.action + u':' + call.source); failure != failures.cend())
            throw AppFailure(*failure);
        if (call.action == QStringLiteral("cached"))
            return cachedPages.value(call.source + u'|' + call.category);
        QList<Drama> selected;
        QString categoryName;
        for (const CatalogCategory &category : categoryLists.value(call.source)) {
            if (category.id == call.category)
                categoryName = category.name;
        }
        for (const Drama &drama : dramas.value(call.source)) {
            if (!call.category.isEmpty() && drama.category != categoryName)
                continue;
            if (!call.query.isEmpty() && !drama.title.contains(call.query))
                continue;
            selected << drama;
        }
        CatalogPage page;
        page.page = call.page;
        page.fresh = true;
        const qsizetype start = (call.page - 1) * pageSize;
        page.items = selected.mid(start, pageSize);
        page.hasMore = start + pageSize < selected.size();
        return page;
    }

private:
    QCoro::Task<CatalogPage> read(Call call)
    {
        calls << call;
        maxInFlight = std::max(maxInFlight, ++inFlight);
        struct Landed {
            int &inFlight;
            ~Landed() { --inFlight; }
        } landed{inFlight};
        if (holding.contains(call.action)) {
            Completion<CatalogPage> reply;
            held << Held{call, reply};
            co_return co_await reply;
        }
        co_return answer(call);
    }
};
