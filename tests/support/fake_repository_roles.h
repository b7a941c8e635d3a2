#pragma once

#include "core/core_settings.h"
#include "core/failures.h"
#include "core/feed_reader.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The feeds a test scripts: every read answers what its field holds (a missing ranking board or an unset
// failure text aside) and is logged by name in `calls`, cancels included.
class FakeFeedReader final : public FeedReader
{
public:
    QStringList calls;
    // Every read fails with it when set.
    std::optional<QString> failure;
    QHash<QString, CatalogPage> catalogPages;  // by source
    QHash<QString, QStringList> suggestionAnswers;  // by query
    CatalogPage recommendationPage;
    QList<RankingBoard> boards;
    QHash<QString, RankingPage> rankingPages;  // by board id

    QCoro::Task<CatalogPage> catalog(QString source, QString, bool, qint64, QString) override
    {
        co_return page(QStringLiteral("catalog"), catalogPages.value(source));
    }
    QCoro::Task<CatalogPage> cached(QString source, QString) override
    {
        co_return page(QStringLiteral("cached"), catalogPages.value(source));
    }
    QCoro::Task<QList<CatalogCategory>> categories(QString, bool) override
    {
        log(QStringLiteral("categories"));
        co_return QList<CatalogCategory>();
    }
    QCoro::Task<> cancelCatalog() override
    {
        calls << QStringLiteral("cancelCatalog");
        co_return;
    }
    QCoro::Task<QStringList> suggestions(QString query) override
    {
        log(QStringLiteral("suggestions"));
        co_return suggestionAnswers.value(query);
    }
    QCoro::Task<> cancelSuggestions() override
    {
        calls << QStringLiteral("cancelSuggestions");
        co_return;
    }
    QCoro::Task<CatalogPage> recommendations(QString, bool, bool) override
    {
        co_return page(QStringLiteral("recommendations"), recommendationPage);
    }
    QCoro::Task<> cancelRecommendations() override
    {
        calls << QStringLiteral("cancelRecommendations");
        co_return;
    }
    QCoro::Task<QList<RankingBoard>> rankingBoards() override
    {
        log(QStringLiteral("rankingBoards"));
        co_return boards;
    }
    QCoro::Task<RankingPage> rankings(QString board, bool, qint64) override
    {
        log(QStringLiteral("rankings"));
        const auto found = rankingPages.constFind(board);
        if (found == rankingPages.cend())
            throw AppFailure(QStringLiteral("榜单暂时无法加载"));
        co_return *found;
    }

private:
    void log(const QString &call)
    {
        calls << call;
        if (failure)
            throw AppFailure(*failure);
    }
    CatalogPage page(const QString &call, CatalogPage answer)
    {
        log(call);
        return answer;
    }
};

// The core's settings as a test scripts them: the storage figures, the resource settings (a save keeps what it
// was given), and the directories moved to.
class FakeCoreSettings final : public CoreSettings
{
public:
    Json stats = Json::object();
    ResourceSettings settings;
    QStringList moves;
    std::optional<QString> failure;

    QCoro::Task<Json> storage() override
    {
        check();
        co_return stats;
    }
    QCoro::Task<> moveDownloads(QString directory) override
    {
        check();
        moves << directory;
        co_return;
    }
    QCoro::Task<ResourceSettings> resourceSettings() override
    {
        check();
        co_return settings;
    }
    QCoro::Task<ResourceSettings> saveResourceSettings(ResourceSettings saved) override
    {
        check();
        settings = std::move(saved);
        co_return settings;
    }

private:
    void check() const
    {
        if (failure)
            throw AppFailure(*failure);
    }
};
