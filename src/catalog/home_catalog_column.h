#pragma once

#include "catalog/drama_selection.h"
#include "catalog/home_catalog.h"
#include "core/app_repository.h"
#include "core/clock.h"
#include "core/drama.h"
#include "core/stale_step.h"
#include "core/source_site.h"
#include "store/store_binding.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class CatalogBrowser;
class LibraryUpdater;
struct CatalogLoad;

// The catalogue column of the home's "发现": the pages of the source its shell chose, loaded through one
// `CatalogBrowser`, the categories, the search, the multi-select, the reports of one `LibraryUpdater` with the
// re-reads of updated caches, the records `CatalogUpdates` publishes, and the list shown. The home controller
// makes one, hands it the store, the repository, the layout and the source, tells it of the store's changes,
// and pauses it around the pages it pushes.
class HomeCatalogColumn : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(HomeCatalogColumnController)
    QML_UNCREATABLE("the home controller makes its column")

    Q_PROPERTY(HomeCatalogModel *model READ model CONSTANT)
    Q_PROPERTY(bool noSources READ noSources NOTIFY changed)
    Q_PROPERTY(QString groupId READ groupId NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool loadingMore READ loadingMore NOTIFY changed)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(bool loadingCategories READ loadingCategories NOTIFY changed)
    Q_PROPERTY(QString categoryWarning READ categoryWarningText NOTIFY changed)
    // CatalogCategory values: "全部", "推荐" where offered, then the engine's.
    Q_PROPERTY(QVariantList categories READ shownCategories NOTIFY categoriesChanged)
    Q_PROPERTY(QString category READ displayCategory NOTIFY changed)
    Q_PROPERTY(bool showRecommendations READ showRecommendations NOTIFY changed)
    Q_PROPERTY(bool searchOpen READ searchOpen NOTIFY changed)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY changed)
    Q_PROPERTY(QString searchHint READ searchHint NOTIFY changed)
    // The field offers the core's suggestions: the group has the source "hongguo".
    Q_PROPERTY(bool searchSuggestions READ searchSuggestions NOTIFY changed)
    // The search field's key: a new group builds a fresh field, with a fresh cache of suggestions.
    Q_PROPERTY(QString searchKey READ searchKey NOTIFY changed)
    // The recent searches offered as chips: only while the field is open and empty.
    Q_PROPERTY(QStringList recentSearches READ recentSearches NOTIFY changed)
    Q_PROPERTY(bool selecting READ selecting NOTIFY changed)
    Q_PROPERTY(DramaSelection *selection READ selection CONSTANT)
    // "loading", "failed", "grid" or "noMatch": what the body of the column shows.
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(QString noMatchMessage READ noMatchMessage NOTIFY changed)
    Q_PROPERTY(bool noMatchOffersMore READ noMatchOffersMore NOTIFY changed)
    Q_PROPERTY(QString sortTooltip READ sortTooltip NOTIFY changed)
    Q_PROPERTY(bool sortActive READ sortActive NOTIFY changed)
    // "多选下载", the download callbacks and the long press are offered.
    Q_PROPERTY(bool downloads READ downloads NOTIFY changed)
    Q_PROPERTY(bool refreshBusy READ refreshBusy NOTIFY changed)
    Q_PROPERTY(bool supportsVipFilter READ supportsVipFilter NOTIFY changed)
    Q_PROPERTY(QString gridKey READ gridKey NOTIFY changed)

public:
    explicit HomeCatalogColumn(QObject *parent = nullptr);
    ~HomeCatalogColumn() override;

    // Kept only when it has feeds to read.
    void setRepository(AppRepository *repository);
    void setStore(LocalStore *store) { m_store.set(store); }
    [[nodiscard]] bool television() const { return m_television; }
    void setTelevision(bool television);
    [[nodiscard]] HomeCatalogModel *model() const { return m_model; }

    // Open, not closed, with a store and a repository: its steps may run.
    [[nodiscard]] bool alive() const;
    [[nodiscard]] bool noSources() const;
    [[nodiscard]] QList<SourceGroup> sourceGroups() const;
    [[nodiscard]] SourceGroup group() const;
    [[nodiscard]] QString groupId() const { return group().id; }
    [[nodiscard]] const SourceSite &source() const { return m_state.source; }
    [[nodiscard]] bool allSources() const { return m_state.allSources; }
    // The visible sources' ids joined with ",": tells when the store's sources changed.
    [[nodiscard]] QString sourcesKey() const;
    [[nodiscard]] const QList<Drama> &items() const { return m_state.items; }
    [[nodiscard]] bool loading() const { return m_state.loading; }
    [[nodiscard]] bool loadingMore() const { return m_state.loadingMore; }
    [[nodiscard]] bool hasMore() const { return m_state.hasMore; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_state.error; }
    [[nodiscard]] bool loadingCategories() const { return m_state.loadingCategories; }
    [[nodiscard]] const std::optional<QString> &categoryWarning() const { return m_state.categoryWarning; }
    [[nodiscard]] QList<CatalogCategory> displayCategories() const;
    [[nodiscard]] QString category() const;
    [[nodiscard]] QString displayCategory() const;
    [[nodiscard]] bool showRecommendations() const { return m_state.showRecommendations; }
    [[nodiscard]] bool searchOpen() const { return m_state.searchOpen; }
    [[nodiscard]] const QString &searchText() const { return m_state.searchText; }
    // The search text of the list shown, "" for the whole catalogue.
    [[nodiscard]] const QString &loadedQuery() const { return m_state.loadedQuery; }
    void setSearchText(const QString &text);
    [[nodiscard]] QString searchHint() const;
    [[nodiscard]] bool searchSuggestions() const;
    [[nodiscard]] QString searchKey() const { return QStringLiteral("search-") + groupId(); }
    [[nodiscard]] QStringList recentSearches() const;
    [[nodiscard]] bool selecting() const;
    [[nodiscard]] DramaSelection *selection() const { return m_selection; }
    [[nodiscard]] QString body() const;
    [[nodiscard]] QString noMatchMessage() const;
    [[nodiscard]] bool noMatchOffersMore() const;
    [[nodiscard]] QString sortTooltip() const;
    [[nodiscard]] bool sortActive() const;
    [[nodiscard]] bool downloads() const;
    // A library update of a source of the group shown runs.
    [[nodiscard]] bool groupBusy() const;
    [[nodiscard]] bool refreshBusy() const;
    [[nodiscard]] bool supportsVipFilter() const;
    [[nodiscard]] QString gridKey() const;
    // The badge of a tile: the follow status, with the update label when there are updates.
    [[nodiscard]] QString badgeOf(const Drama &drama) const;

    // Starts the column on `site` (every visible source with `allSources`): the engine, the updater, the
    // listeners and the first load. Once.
    void open(const SourceSite &site, bool allSources);
    // Stops everything the column started; late results are dropped. The destructor closes an open column.
    void close();

    // Shows the catalogue of `site` (every visible source with `allSources`) and stores the choice: the search,
    // the choice of dramas and the list start again. Nothing when it is shown already, unless `reread`.
    void show(const SourceSite &site, bool allSources, bool reread = false);
    // No source is left to show: an empty list, loading nothing.
    void sourcesGone();
    // The store changed: the list is narrowed again where an input changed, else only its badges asked again.
    void storeChanged();

    Q_INVOKABLE void changeCategory(const QString &id);
    // The end of a horizontal drag over the list, with its velocity in px/s.
    Q_INVOKABLE void swipeCategory(double velocity);
    Q_INVOKABLE void refreshCatalog() { fireAndForgetHere(refresh()); }
    Q_INVOKABLE void manageSources() { fireAndForgetHere(openSources()); }
    Q_INVOKABLE void chooseCatalogView();
    // "加载更多"; "重试" reloads bypassing the core's cache.
    Q_INVOKABLE void loadMore() { fireAndForgetHere(load(LoadFlags{.more = true})); }
    Q_INVOKABLE void retry() { fireAndForgetHere(load(LoadFlags{.force = true})); }
    Q_INVOKABLE void retryCategories() { fireAndForgetHere(loadCategories(false, true)); }
    // The grid scrolled: `extentAfter` is what lies below the visible part.
    Q_INVOKABLE void catalogScrolled(QQuickItem *grid, qreal extentAfter, qreal viewportHeight);
    // Opens or closes the inline field; television mode asks in its dialog instead.
    Q_INVOKABLE void toggleSearch();
    // A user's edit of the search text, and "" when it was cleared: ends multi-select and abandons a running
    // load; an online-search group reloads its whole catalogue 300 ms after the text was emptied. A text starts
    // no load: online searches run on submit.
    Q_INVOKABLE void searchChanged(const QString &text);
    // A submitted search (the field, a recent chip, the television dialog): remembered, then searched online or
    // used to narrow the loaded list.
    Q_INVOKABLE void submitSearch(const QString &text);
    Q_INVOKABLE void clearRecentSearches();
    QCoro::Task<> searchOnTelevision();
    // "多选下载": multi-select mode with nothing chosen; not over "推荐".
    void startSelecting();
    // A tile's tap while selecting, a long press, "多选下载" of the drama actions: one drama in or out.
    Q_INVOKABLE void selectDrama(const QVariant &drama);
    // "清空": nothing chosen, still selecting.
    Q_INVOKABLE void clearSelected();
    // "取消" and every other way out of multi-select.
    Q_INVOKABLE void cancelSelection();
    // "下一步": the batch download of the chosen dramas, in the order chosen; the choice stays for the return.
    Q_INVOKABLE void downloadSelected() { fireAndForgetHere(downloadSelection()); }
    QCoro::Task<> downloadSelection();

    struct LoadFlags {
        bool cacheOnly = false;
        bool force = false;
        bool more = false;
        bool useCache = false;
    };
    QCoro::Task<> load(LoadFlags flags);
    QCoro::Task<> loadCategories(bool cacheOnly = false, bool force = false);
    QCoro::Task<> refresh();
    QCoro::Task<> openSources();
    // Stops the catalogue's load without a result, before another page takes over.
    Q_INVOKABLE void pauseCatalog();
    // Reloads a catalogue that a pause left without any page, once the column is shown again.
    void shownAgain();
    // The library updater reported a changed cached catalogue of `source`.
    void catalogUpdated(const QString &source);

Q_SIGNALS:
    void changed();
    // Raised only when the categories change, so the strip's repeater keeps its chips (and the focus in them).
    void categoriesChanged();
    // The grid goes back to its top.
    void scrollToTopRequested();
    // A re-read of updated sources took their cached catalogues into the list.
    void updatesApplied(const QStringList &sources);

private:
    // Everything the column holds; nothing of it survives the column.
    struct ColumnState {
        SourceSite source;
        bool allSources = false;
        QList<Drama> items;
        bool loading = true;
        bool loadingMore = false;
        bool hasMore = true;
        std::optional<QString> error;
        StepCounter loads;
        QString loadedQuery;
        QHash<QString, QString> groupCategories;
        bool searchOpen = false;
        QString searchText;
        bool loadingCategories = false;
        std::optional<QString> categoryWarning;
        StepCounter categoryReads;
        // The group and kind of the category read in flight.
        QString categoryGroup;
        bool categoryFullRead = false;
        QSet<QString> updatedSources;
        ScheduledCall reloadTimer;
        // The reload after the search text was emptied.
        ScheduledCall searchDebounce;
        bool reloadingCache = false;
        bool showRecommendations = false;
        bool scrollLoadPending = false;
        // No page was accepted since the last load began.
        bool pageMissing = false;
    };

    [[nodiscard]] const QVariantList &shownCategories() const { return m_shownCategories; }
    [[nodiscard]] QString errorText() const { return m_state.error.value_or(QString()); }
    [[nodiscard]] QString categoryWarningText() const { return m_state.categoryWarning.value_or(QString()); }
    [[nodiscard]] bool onlineSearch() const;
    [[nodiscard]] bool hideVip() const;
    [[nodiscard]] HomeCatalog::VisibleInputs visibleInputs() const;
    void fireAndForgetHere(QCoro::Task<> task);
    void notify();
    void publishCategories();
    // Drops the loads under way and the suggestions asked for, and the pending reload of an emptied search.
    void stopLoads();
    // Narrows and sorts the list again when an input changed, else only asks the badges again.
    void updateVisible(bool itemsChanged);
    void accept(const CatalogPage &page, bool cached, const StaleStepGuard &load, const QString &query);
    void clearSelection();
    void metadataChanged();
    void scrollLoad(QPointer<QQuickItem> grid);
    QCoro::Task<> reloadUpdatedCache();
    QCoro::Task<> pickCatalogView();

    QPointer<AppRepository> m_repository;
    // Its notifications are listened to from `open` to `close` only, through the shell.
    StoreBinding m_store{this, {}, [] {}};
    HomeCatalogModel *m_model;
    DramaSelection *m_selection;
    QVariantList m_shownCategories;
    std::unique_ptr<CatalogBrowser> m_browser;
    std::unique_ptr<LibraryUpdater> m_updater;
    QList<QMetaObject::Connection> m_connections;
    ColumnState m_state;
    std::optional<HomeCatalog::VisibleInputs> m_shownInputs;
    bool m_television = false;
    bool m_opened = false;
    bool m_closed = false;
};
