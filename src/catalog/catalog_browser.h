#pragma once

#include "catalog/catalog_reader.h"
#include "core/stale_step.h"
#include "core/catalog_page.h"
#include "core/drama.h"
#include "core/source_site.h"
#include "core/ordered_map.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AppRepository;

// The display name of a category: trimmed, with the known compact spellings mapped ("AI短剧" -> "AI 短剧",
// blank -> "未分类").
[[nodiscard]] QString categoryName(const QString &name);

// What one load asks for. A flag left out is false.
struct CatalogLoad {
    // Answer from the core's cache only.
    bool cacheOnly = false;
    // The selected category id; "" for all.
    QString category{};
    // Bypass the core's own caching.
    bool force = false;
    // Continue every source with its next page.
    bool more = false;
    // Receives the cached page before the network pass.
    std::function<void(const CatalogPage &)> onCached{};
    // The search text, trimmed by the caller; "" for none.
    QString query{};
    // Answer from the cache first and skip the network for sources whose cached answer is fresh.
    bool useCache = false;
};

// The engine behind the home screen's catalogue column: asks every source of a group for its share of the
// catalogue, keeps each source's paging, and merges the sources into one page with each drama once. One per home
// screen, living as long as it.
class CatalogBrowser : public QObject
{
    Q_OBJECT

public:
    explicit CatalogBrowser(std::unique_ptr<CatalogReader> reader, QObject *parent = nullptr);
    explicit CatalogBrowser(AppRepository *repository, QObject *parent = nullptr);
    ~CatalogBrowser() override;

    QCoro::Task<CatalogPage> load(SourceGroup group, CatalogLoad options);
    // The "all" category, then every choice of the group.
    [[nodiscard]] QList<CatalogCategory> categories(const SourceGroup &group) const;
    // Learns every source's dramas from its cached "all" page and, unless `cacheOnly`, its native categories;
    // "部分分类暂未加载，点击重试" when the categories of a source could not be read.
    QCoro::Task<std::optional<QString>> loadCategories(SourceGroup group, bool cacheOnly = false, bool force = false);
    // Folds updated records into everything the engine holds; dramas it never saw are not added.
    void updateDramas(const QList<Drama> &dramas);
    void updateDrama(const Drama &drama) { updateDramas({drama}); }
    // Abandons every running load and cancels the core's running catalogue reads.
    QCoro::Task<> cancel();

    // The merged page a load of that group, category and query would build now from what the engine holds,
    // without warnings.
    [[nodiscard]] CatalogPage snapshot(const SourceGroup &group, const QString &category = {},
                                       const QString &query = {}) const;

private:
    struct Entry {
        QList<Drama> items;
        qint64 page = 0;
        qint64 nextPage = 1;
        bool hasMore = true;
        bool fresh = false;
    };

    struct Session {
        // Entries are kept by pointer: a step holds its own across a wait while other loads add entries.
        QHash<QString, std::shared_ptr<Entry>> entries;
        StepCounter passes;
    };

    struct Choice {
        CatalogCategory category;
        // Per source of the group, its own category id; empty for a local category.
        QHash<QString, QString> sources;
    };

    // Source id and the category id it is asked for.
    using Plan = QList<std::pair<QString, QString>>;

    struct Pass;

    [[nodiscard]] QList<Choice> choices(const SourceGroup &group) const;
    [[nodiscard]] std::optional<Choice> choice(const SourceGroup &group, const QString &id) const;
    [[nodiscard]] static Plan planFor(const SourceGroup &group, const std::optional<Choice> &choice);
    [[nodiscard]] static QString sessionKey(const SourceGroup &group, const std::optional<Choice> &choice,
                                            const QString &query);
    [[nodiscard]] CatalogPage buildSnapshot(const SourceGroup &group, const Session &session, const Plan &plan,
                                            const std::optional<Choice> &choice,
                                            const OrderedMap<QString> &warnings) const;
    void remember(const QString &sourceId, const QList<Drama> &dramas);
    void bumpSessions();

    // Runs `action` for every index below `count`, at most two at a time: two workers share one next index.
    // Stops taking indices once `owner` is gone.
    static QCoro::Task<> each(QPointer<QObject> owner, qsizetype count, std::function<QCoro::Task<>(qsizetype)> action);
    QCoro::Task<> cachedStep(std::shared_ptr<Pass> pass, QString source, QString category);
    QCoro::Task<> networkStep(std::shared_ptr<Pass> pass, QString source, QString category);
    QCoro::Task<> categoriesStep(QPointer<CatalogBrowser> self, std::shared_ptr<QStringList> failures, bool cacheOnly,
                                 bool force, SourceSite site);

    std::unique_ptr<CatalogReader> m_reader;
    QHash<QString, QList<CatalogCategory>> m_nativeCategories;
    QHash<QString, OrderedMap<Drama>> m_remembered;
    QHash<QString, std::shared_ptr<Session>> m_sessions;
    StepCounter m_loads;
};
