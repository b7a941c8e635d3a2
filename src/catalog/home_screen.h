#pragma once

#include "catalog/drama_selection.h"
#include "catalog/home_catalog.h"
#include "core/app_repository.h"
#include "core/clock.h"
#include "core/drama.h"
#include "core/stale_step.h"
#include "core/source_site.h"
#include "lan/data/ordered_map.h"
#include "store/store_binding.h"
#include "ui/keyed_list_model.h"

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

// The controller of the home screen: its tabs, the source groups, the catalogue column of "发现" with its
// loads, categories, library updates and published records, its menus and its back handling. The root builds one
// per active user and access epoch; it serves that user until it is destroyed.
class HomeScreen : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(HomeController)

    // Kept only when it has feeds to read.
    Q_PROPERTY(AppRepository *repository READ repository WRITE setRepository NOTIFY configured)
    Q_PROPERTY(LocalStore *store READ store WRITE setStore NOTIFY configured)
    // The layout the view is in, and the width it has: they decide the menu and the back handling.
    Q_PROPERTY(bool television READ television WRITE setTelevision NOTIFY changed)
    Q_PROPERTY(qreal availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY changed)
    Q_PROPERTY(HomeCatalogModel *model READ model CONSTANT)

    Q_PROPERTY(int tab READ tab NOTIFY changed)
    // The offered tabs as maps of "index", "label" and "icon".
    Q_PROPERTY(QVariantList tabs READ shownTabs NOTIFY tabsChanged)
    Q_PROPERTY(bool noSources READ noSources NOTIFY changed)
    // The groups of the source switch as maps of "id", "name" and "current".
    Q_PROPERTY(QVariantList groups READ shownGroups NOTIFY groupsChanged)
    Q_PROPERTY(QString groupId READ groupId NOTIFY changed)
    Q_PROPERTY(QString groupName READ groupName NOTIFY changed)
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
    // "loading", "failed", "grid" or "noMatch": what the body of the catalogue column shows.
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(QString noMatchMessage READ noMatchMessage NOTIFY changed)
    Q_PROPERTY(bool noMatchOffersMore READ noMatchOffersMore NOTIFY changed)
    Q_PROPERTY(QString sortTooltip READ sortTooltip NOTIFY changed)
    Q_PROPERTY(bool sortActive READ sortActive NOTIFY changed)
    // "多选下载", the download callbacks and the long press are offered.
    Q_PROPERTY(bool downloads READ downloads NOTIFY changed)
    Q_PROPERTY(bool refreshBusy READ refreshBusy NOTIFY changed)
    Q_PROPERTY(bool supportsVipFilter READ supportsVipFilter NOTIFY changed)
    // The "更多" menu as maps of "value", "text" and "enabled".
    // Keyed, so that an item changing its state keeps its delegate while the menu is open.
    Q_PROPERTY(KeyedListModel *menu READ menuModel CONSTANT)
    // Back is refused and handled by back().
    Q_PROPERTY(bool handlesBack READ handlesBack NOTIFY changed)
    Q_PROPERTY(QString gridKey READ gridKey NOTIFY changed)

public:
    explicit HomeScreen(QObject *parent = nullptr);
    ~HomeScreen() override;

    [[nodiscard]] AppRepository *repository() const { return m_repository; }
    void setRepository(AppRepository *repository);
    [[nodiscard]] LocalStore *store() const { return m_store; }
    void setStore(LocalStore *store) { m_store.set(store); }
    [[nodiscard]] bool television() const { return m_television; }
    void setTelevision(bool television);
    [[nodiscard]] qreal availableWidth() const { return m_availableWidth; }
    void setAvailableWidth(qreal width);
    [[nodiscard]] HomeCatalogModel *model() const { return m_model; }

    [[nodiscard]] int tab() const { return m_state.tab; }
    [[nodiscard]] bool noSources() const;
    [[nodiscard]] QList<SourceGroup> sourceGroups() const;
    [[nodiscard]] SourceGroup group() const;
    [[nodiscard]] QString groupId() const { return group().id; }
    [[nodiscard]] QString groupName() const { return group().name; }
    [[nodiscard]] const SourceSite &source() const { return m_state.source; }
    [[nodiscard]] bool allSources() const { return m_state.allSources; }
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
    [[nodiscard]] bool refreshBusy() const;
    [[nodiscard]] bool supportsVipFilter() const;
    [[nodiscard]] QVariantList menuItems() const;
    [[nodiscard]] bool handlesBack() const;
    [[nodiscard]] QString gridKey() const;
    // The tab indices offered: "下载" only with the download right.
    [[nodiscard]] QList<int> offeredTabs() const;
    // The badge of a tile: the follow status, with the update label when there are updates.
    [[nodiscard]] QString badgeOf(const Drama &drama) const;

    // Starts the screen for the store's user: the engine, the updater, the listeners and the first load. Once.
    Q_INVOKABLE void open();
    // Stops everything the screen started; late results are dropped. The destructor closes an open screen.
    Q_INVOKABLE void close();

    Q_INVOKABLE void selectTab(int index);
    Q_INVOKABLE void changeGroup(const QString &id);
    void changeSource(const SourceSite &site, bool allSources = false);
    Q_INVOKABLE void changeCategory(const QString &id);
    // The end of a horizontal drag over the list, with its velocity in px/s.
    Q_INVOKABLE void swipeCategory(double velocity);
    Q_INVOKABLE void refreshCatalog() { fireAndForgetHere(refresh()); }
    Q_INVOKABLE void manageSources() { fireAndForgetHere(openSources()); }
    Q_INVOKABLE void openRankings();
    Q_INVOKABLE void chooseCatalogView();
    Q_INVOKABLE void chooseDisplayMode();
    // The about dialog with the application's version.
    Q_INVOKABLE void showAbout(const QString &version);
    // A "更多" item by its value; the shell's own pages ("users", "settings") are raised as signals.
    Q_INVOKABLE void activateMenu(const QString &value, const QString &version = {});
    // A tile's tap or continue: plays the drama (a Drama).
    Q_INVOKABLE void openDrama(const QVariant &drama);
    // A drama's download: its detail page, which opens its download picker.
    Q_INVOKABLE void downloadDrama(const QVariant &drama);
    Q_INVOKABLE void dramaActions(const QVariant &drama);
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
    // "多选下载": multi-select mode with nothing chosen.
    Q_INVOKABLE void startSelecting();
    // A tile's tap while selecting, a long press, "多选下载" of the drama actions: one drama in or out.
    Q_INVOKABLE void selectDrama(const QVariant &drama);
    // "清空": nothing chosen, still selecting.
    Q_INVOKABLE void clearSelected();
    // "取消" and every other way out of multi-select.
    Q_INVOKABLE void cancelSelection();
    // "下一步": the batch download of the chosen dramas, in the order chosen; the choice stays for the return.
    Q_INVOKABLE void downloadSelected() { fireAndForgetHere(downloadSelection()); }
    QCoro::Task<> downloadSelection();
    // A refused back: ends multi-select, goes back to "发现", or empties the search text. False when nothing
    // was left to undo, so the page may be left.
    Q_INVOKABLE bool back();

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
    QCoro::Task<> showRankings();
    // Stops the catalogue's load without a result, before another page takes over.
    Q_INVOKABLE void pauseCatalog();
    // The library updater reported a changed cached catalogue of `source`.
    void catalogUpdated(const QString &source);
    // Plays `drama` through the process's launcher, awaiting the player; ignored while a launch from here runs.
    QCoro::Task<> play(Drama drama);
    QCoro::Task<> openDetail(Drama drama);

Q_SIGNALS:
    void configured();
    void changed();
    // The lists views build repeaters from: raised only when their content changes, so a repeater keeps its
    // items (and the focus and pointer in them) across the screen's many other changes.
    void tabsChanged();
    void groupsChanged();
    void categoriesChanged();
    // The shell's pages: "用户管理", "设置与备份", "追剧同步".
    void profilesRequested();
    void settingsRequested();
    void lanSyncRequested();
    // The grid goes back to its top.
    void scrollToTopRequested();
    // A re-read of updated sources took their cached catalogues into the list.
    void updatesApplied(const QStringList &sources);

private:
    [[nodiscard]] const QVariantList &shownTabs() const { return m_shownTabs; }
    [[nodiscard]] const QVariantList &shownGroups() const { return m_shownGroups; }
    [[nodiscard]] const QVariantList &shownCategories() const { return m_shownCategories; }
    [[nodiscard]] KeyedListModel *menuModel() const { return m_menu; }
    void publishLists();
    QVariantList m_shownTabs;
    QVariantList m_shownGroups;
    QVariantList m_shownCategories;
    KeyedListModel *m_menu = nullptr;
    // Everything the screen holds; nothing of it survives the screen.
    struct HomeScreenState {
        SourceSite source;
        bool allSources = false;
        QList<Drama> items;
        bool loading = true;
        bool loadingMore = false;
        bool hasMore = true;
        std::optional<QString> error;
        StepCounter loads;
        int tab = 0;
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
        QString sourceSignature;
        bool scrollLoadPending = false;
        // No page was accepted since the last load began.
        bool pageMissing = false;
        // A detail page pushed from here is still open.
        bool openingDetail = false;
    };

    [[nodiscard]] QVariantList tabList() const;
    [[nodiscard]] QVariantList groupList() const;
    [[nodiscard]] QVariantList categoryList() const;
    [[nodiscard]] QString errorText() const { return m_state.error.value_or(QString()); }
    [[nodiscard]] QString categoryWarningText() const { return m_state.categoryWarning.value_or(QString()); }
    [[nodiscard]] bool onlineSearch() const;
    [[nodiscard]] bool hideVip() const;
    [[nodiscard]] bool groupBusy() const;
    [[nodiscard]] bool alive() const;
    [[nodiscard]] QString signatureOf() const;
    [[nodiscard]] HomeCatalog::VisibleInputs visibleInputs() const;
    void fireAndForgetHere(QCoro::Task<> task);
    void notify();
    // Narrows and sorts the list again when an input changed, else only asks the badges again.
    void updateVisible(bool itemsChanged);
    void accept(const CatalogPage &page, bool cached, const StaleStepGuard &load, const QString &query);
    void clearSelection();
    void storeChanged(int what);
    void sourcesChanged();
    void metadataChanged();
    void scrollLoad(QPointer<QQuickItem> grid);
    QCoro::Task<> reloadUpdatedCache();
    QCoro::Task<> showActions(Drama drama);
    QCoro::Task<> pickCatalogView();
    QCoro::Task<> pickDisplayMode();
    // Reloads a catalogue that a pause left without any page once the screen is shown again.
    void shownAgain();

    QPointer<AppRepository> m_repository;
    // Listened to from `open` to `close` only, with what each notification is about.
    StoreBinding m_store{this, {}, [this] { Q_EMIT configured(); }};
    HomeCatalogModel *m_model;
    DramaSelection *m_selection;
    std::unique_ptr<CatalogBrowser> m_browser;
    std::unique_ptr<LibraryUpdater> m_updater;
    QList<QMetaObject::Connection> m_connections;
    HomeScreenState m_state;
    std::optional<HomeCatalog::VisibleInputs> m_shownInputs;
    bool m_television = false;
    qreal m_availableWidth = 1280;
    bool m_opened = false;
    bool m_closed = false;
};
