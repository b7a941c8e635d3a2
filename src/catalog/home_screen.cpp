#include "catalog/home_screen.h"

#include "catalog/catalog_browser.h"
#include "catalog/catalog_filters.h"
#include "catalog/data/catalog_sort.h"
#include "catalog/drama_actions.h"
#include "catalog/library_updater.h"
#include "catalog/television_search_dialog.h"
#include "core/async.h"
#include "core/catalog_updates.h"
#include "core/failures.h"
#include "core/feed_reader.h"
#include "core/playback_launcher.h"
#include "store/local_store.h"
#include "ui/app_navigator.h"
#include "ui/dialogs.h"
#include "ui/icons.h"
#include "ui/next_frame.h"
#include "ui/widgets.h"

#include <QCoreApplication>
#include <QVariantMap>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

constexpr qint64 kReloadDelayMs = 100;
constexpr qint64 kSearchReloadDelayMs = 300;
const QString kDetailPage = QStringLiteral("DetailScreen.qml");

struct TabInfo {
    const char16_t *label;
    const QString Icons::*icon;
};

QString joinedIds(const QList<SourceSite> &sites)
{
    QStringList ids;
    ids.reserve(sites.size());
    for (const SourceSite &site : sites)
        ids.append(site.id);
    return ids.join(u',');
}

} // namespace

HomeScreen::HomeScreen(QObject *parent)
    : QObject(parent), m_menu(new KeyedListModel(this)), m_model(new HomeCatalogModel(this)),
      m_selection(new DramaSelection(this))
{
    connect(this, &HomeScreen::changed, this, &HomeScreen::publishLists);
    // The title, the app bar's actions and the back handling follow the mode.
    connect(m_selection, &DramaSelection::changed, this, &HomeScreen::notify);
}

void HomeScreen::publishLists()
{
    const auto publish = [this](QVariantList &shown, QVariantList current, void (HomeScreen::*signal)()) {
        if (shown == current)
            return;
        shown = std::move(current);
        emit (this->*signal)();
    };
    publish(m_shownTabs, tabList(), &HomeScreen::tabsChanged);
    publish(m_shownGroups, groupList(), &HomeScreen::groupsChanged);
    publish(m_shownCategories, categoryList(), &HomeScreen::categoriesChanged);
    QList<KeyedListModel::Row> menu;
    for (const QVariant &item : menuItems())
        menu.append({item.toMap().value(QStringLiteral("value")).toString(), item});
    m_menu->replace(std::move(menu));
}

HomeScreen::~HomeScreen()
{
    close();
}

void HomeScreen::setRepository(AppRepository *repository)
{
    m_repository = repository && repository->feeds() ? repository : nullptr;
    Q_EMIT configured();
}

void HomeScreen::setTelevision(bool television)
{
    if (m_television == television)
        return;
    m_television = television;
    notify();
}

void HomeScreen::setAvailableWidth(qreal width)
{
    if (qFuzzyCompare(m_availableWidth, width))
        return;
    m_availableWidth = width;
    notify();
}

bool HomeScreen::alive() const
{
    return m_opened && !m_closed && m_store && m_repository;
}

void HomeScreen::notify()
{
    Q_EMIT changed();
}

void HomeScreen::fireAndForgetHere(QCoro::Task<> task)
{
    fireAndForget(std::move(task));
}

// Opening and closing.

void HomeScreen::open()
{
    if (m_opened || m_closed || !m_store || !m_repository)
        return;
    m_opened = true;
    m_state.source = SourceSite::byId(m_store->source());
    m_state.allSources = m_store->catalogView().allSources;
    m_state.sourceSignature = signatureOf();
    m_browser = std::make_unique<CatalogBrowser>(m_repository.data());
    m_updater = std::make_unique<LibraryUpdater>(m_repository.data(), m_store.data());
    m_connections.append(connect(m_updater.get(), &LibraryUpdater::updated, this, &HomeScreen::catalogUpdated));
    m_connections.append(connect(m_updater.get(), &LibraryUpdater::changed, this, &HomeScreen::notify));
    m_updater->startWatching();
    m_connections.append(connect(m_store.data(), &LocalStore::changed, this,
                                 [this](LocalStore::Changes what) { storeChanged(what.toInt()); }));
    m_connections.append(
        connect(m_repository->updates(), &CatalogUpdates::changed, this, &HomeScreen::metadataChanged));
    if (!m_store->sources().isEmpty()) {
        fireAndForgetHere(load(LoadFlags{.useCache = true}));
        fireAndForgetHere(loadCategories());
    } else {
        m_state.loading = false;
    }
    updateVisible(true);
    notify();
}

void HomeScreen::close()
{
    if (!m_opened || m_closed)
        return;
    m_closed = true;
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    if (m_updater)
        m_updater->dispose();
    m_state.reloadTimer.cancel();
    m_state.searchDebounce.cancel();
    m_state.loads.supersede();
    m_state.categoryReads.supersede();
    if (m_browser)
        fireAndForget(m_browser->cancel());
    if (m_repository)
        fireAndForget(m_repository->feeds()->cancelSuggestions());
}

// What the view shows.

bool HomeScreen::noSources() const
{
    return !m_store || m_store->sources().isEmpty();
}

QList<int> HomeScreen::offeredTabs() const
{
    QList<int> tabs{0, 1, 2};
    if (m_store && m_store->canDownload())
        tabs.append(3);
    return tabs;
}

QVariantList HomeScreen::tabList() const
{
    const Icons &icons = Icons::instance();
    static const TabInfo kTabs[] = {{u"发现", &Icons::explore}, {u"追剧", &Icons::bookmark},
                                    {u"最近观看", &Icons::history}, {u"下载", &Icons::download}};
    QVariantList list;
    for (const int index : offeredTabs()) {
        const TabInfo &info = kTabs[index];
        list.append(QVariantMap{{QStringLiteral("index"), index},
                                {QStringLiteral("label"), QString::fromUtf16(info.label)},
                                {QStringLiteral("icon"), icons.*info.icon}});
    }
    return list;
}

QList<SourceGroup> HomeScreen::sourceGroups() const
{
    return HomeCatalog::sourceGroups(m_store ? m_store->sources() : QList<SourceSite>());
}

SourceGroup HomeScreen::group() const
{
    return HomeCatalog::group(sourceGroups(), m_state.source, m_state.allSources);
}

QVariantList HomeScreen::groupList() const
{
    const QString current = groupId();
    QVariantList list;
    for (const SourceGroup &candidate : sourceGroups())
        list.append(QVariantMap{{QStringLiteral("id"), candidate.id},
                                {QStringLiteral("name"), candidate.name},
                                {QStringLiteral("current"), candidate.id == current}});
    return list;
}

QList<CatalogCategory> HomeScreen::displayCategories() const
{
    const SourceGroup current = group();
    return HomeCatalog::displayCategories(current.id, m_browser ? m_browser->categories(current)
                                                                : QList<CatalogCategory>());
}

QVariantList HomeScreen::categoryList() const
{
    QVariantList list;
    for (const CatalogCategory &category : displayCategories())
        list.append(QVariant::fromValue(category));
    return list;
}

QString HomeScreen::category() const
{
    return m_state.groupCategories.value(groupId());
}

QString HomeScreen::displayCategory() const
{
    return m_state.showRecommendations ? HomeCatalog::kRecommendationsId : category();
}

bool HomeScreen::onlineSearch() const
{
    const SourceGroup current = group();
    return std::any_of(current.sites.cbegin(), current.sites.cend(),
                       [](const SourceSite &site) { return site.onlineSearch(); });
}

bool HomeScreen::supportsVipFilter() const
{
    const SourceGroup current = group();
    return std::any_of(current.sites.cbegin(), current.sites.cend(),
                       [](const SourceSite &site) { return site.id == u"huangdou"; });
}

bool HomeScreen::hideVip() const
{
    return supportsVipFilter() && m_store && m_store->hideVip();
}

void HomeScreen::setSearchText(const QString &text)
{
    if (m_state.searchText == text)
        return;
    m_state.searchText = text;
    updateVisible(false);
    notify();
}

QString HomeScreen::body() const
{
    if (m_state.loading && m_state.items.isEmpty())
        return QStringLiteral("loading");
    if (m_state.items.isEmpty() && m_state.error)
        return QStringLiteral("failed");
    if (m_model->rowCount() > 0)
        return QStringLiteral("grid");
    return QStringLiteral("noMatch");
}

QString HomeScreen::noMatchMessage() const
{
    return HomeCatalog::noMatchMessage(hideVip(), m_store ? m_store->sources().size() : 0);
}

bool HomeScreen::noMatchOffersMore() const
{
    return HomeCatalog::noMatchOffersMore(m_state.hasMore, m_state.loadingMore, onlineSearch(), m_state.searchText,
                                          group());
}

QString HomeScreen::sortTooltip() const
{
    const CatalogView view = m_store ? m_store->catalogView() : CatalogView();
    return QStringLiteral("排序与筛选 · ") + catalogSortLabel(view.sort);
}

bool HomeScreen::sortActive() const
{
    const CatalogView view = m_store ? m_store->catalogView() : CatalogView();
    return view.sort != CatalogSort::Source || !view.release.isEmpty();
}

bool HomeScreen::downloads() const
{
    return m_repository && m_store && m_repository->supportsDownloads() && m_store->canDownload();
}

bool HomeScreen::groupBusy() const
{
    if (!m_updater)
        return false;
    const SourceGroup current = group();
    return std::any_of(current.sites.cbegin(), current.sites.cend(),
                       [this](const SourceSite &site) { return m_updater->busy(site.id); });
}

bool HomeScreen::refreshBusy() const
{
    return m_state.loading || m_state.loadingMore || m_state.loadingCategories || groupBusy();
}

QVariantList HomeScreen::menuItems() const
{
    const auto item = [](const char16_t *value, const char16_t *text, bool enabled = true) {
        return QVariantMap{{QStringLiteral("value"), QString::fromUtf16(value)},
                           {QStringLiteral("text"), QString::fromUtf16(text)},
                           {QStringLiteral("enabled"), enabled}};
    };
    QVariantList items;
    if (m_state.tab == 0 && !m_state.showRecommendations && m_availableWidth < HomeCatalog::kRefreshActionWidth)
        items.append(item(u"update", u"更新剧库", !noSources() && !groupBusy()));
    items.append(item(u"sources", u"站源管理"));
    items.append(item(u"users", u"用户管理"));
    items.append(item(u"settings", u"设置与备份"));
    items.append(item(u"display", u"界面模式"));
    items.append(item(u"about", u"关于Kavelin"));
    return items;
}

bool HomeScreen::handlesBack() const
{
    if (selecting())
        return true;
    return m_television && (m_state.tab != 0 || !m_state.searchText.isEmpty());
}

QString HomeScreen::gridKey() const
{
    return QStringLiteral("tv-grid-catalog-") + groupId() + u'-' + category() + u'-' + m_state.loadedQuery;
}

QString HomeScreen::badgeOf(const Drama &drama) const
{
    const std::optional<FollowState> state = m_store ? m_store->following(drama.id) : std::nullopt;
    if (!state)
        return {};
    QString badge = state->statusLabel();
    if (state->hasUpdates())
        badge += QStringLiteral(" · ") + state->updateLabel();
    return badge;
}

QString HomeScreen::signatureOf() const
{
    return m_store ? joinedIds(m_store->sources()) : QString();
}

HomeCatalog::VisibleInputs HomeScreen::visibleInputs() const
{
    HomeCatalog::VisibleInputs inputs;
    inputs.category = category();
    inputs.hideVip = hideVip();
    inputs.onlineSearch = onlineSearch();
    inputs.query = m_state.searchText.trimmed().toLower();
    inputs.view = m_store ? m_store->catalogView() : CatalogView();
    inputs.sources = signatureOf();
    return inputs;
}

void HomeScreen::updateVisible(bool itemsChanged)
{
    const auto badge = [this](const Drama &drama) { return badgeOf(drama); };
    HomeCatalog::VisibleInputs inputs = visibleInputs();
    if (!itemsChanged && m_shownInputs == inputs) {
        m_model->refreshBadges(badge);
        return;
    }
    const LocalStore *store = m_store;
    const auto allows = [store](const QString &source) { return store && store->allowsSource(source); };
    m_model->setDramas(HomeCatalog::visible(m_state.items, inputs, allows), badge);
    m_shownInputs = std::move(inputs);
}

// Tabs, groups and categories.

void HomeScreen::clearSelection()
{
    m_selection->cancel();
}

void HomeScreen::selectTab(int index)
{
    if (index < 0 || index > 3)
        return;
    m_state.tab = index;
    clearSelection();
    notify();
}

void HomeScreen::changeGroup(const QString &id)
{
    if (!alive() || id == groupId())
        return;
    for (const SourceGroup &candidate : sourceGroups()) {
        if (candidate.id == id && !candidate.sites.isEmpty()) {
            changeSource(candidate.sites.first(), id == HomeCatalog::kAllGroupId);
            return;
        }
    }
}

void HomeScreen::changeSource(const SourceSite &site, bool allSources)
{
    if (!alive() || (site.id == m_state.source.id && allSources == m_state.allSources))
        return;
    m_state.searchDebounce.cancel();
    m_state.searchText.clear();
    m_state.showRecommendations = false;
    clearSelection();
    m_state.source = site;
    m_state.allSources = allSources;
    m_state.items.clear();
    m_state.hasMore = true;
    m_state.loadedQuery.clear();
    m_state.error.reset();
    fireAndForgetHere(saveUserChange(this, m_store->setCatalogSource(site.id, allSources)));
    Q_EMIT scrollToTopRequested();
    updateVisible(true);
    notify();
    fireAndForgetHere(load(LoadFlags{.useCache = true}));
    fireAndForgetHere(loadCategories());
}

void HomeScreen::changeCategory(const QString &id)
{
    if (!alive())
        return;
    if (id == HomeCatalog::kRecommendationsId && groupId() == u"hongguo") {
        if (m_state.showRecommendations)
            return;
        pauseCatalog();
        m_state.showRecommendations = true;
        clearSelection();
        m_state.searchText.clear();
        m_state.searchOpen = false;
        m_state.loadedQuery.clear();
        notify();
        return;
    }
    if (id == category() && !m_state.showRecommendations)
        return;
    m_state.searchDebounce.cancel();
    m_state.showRecommendations = false;
    clearSelection();
    m_state.groupCategories.insert(groupId(), id);
    if (onlineSearch()) {
        m_state.searchText.clear();
        m_state.loadedQuery.clear();
    }
    m_state.items.clear();
    m_state.hasMore = true;
    m_state.error.reset();
    Q_EMIT scrollToTopRequested();
    updateVisible(true);
    notify();
    fireAndForgetHere(load(LoadFlags{.useCache = true}));
}

void HomeScreen::swipeCategory(double velocity)
{
    if (m_television)
        return;
    const QList<CatalogCategory> categories = displayCategories();
    const QString shown = displayCategory();
    int index = -1;
    for (int i = 0; i < categories.size(); ++i) {
        if (categories.at(i).id == shown) {
            index = i;
            break;
        }
    }
    if (const auto target = HomeCatalog::swipeTarget(velocity, index, static_cast<int>(categories.size())))
        changeCategory(categories.at(*target).id);
}

// Search.

QString HomeScreen::searchHint() const
{
    return HomeCatalog::searchHint(group());
}

bool HomeScreen::searchSuggestions() const
{
    const SourceGroup current = group();
    return std::any_of(current.sites.cbegin(), current.sites.cend(),
                       [](const SourceSite &site) { return site.id == u"hongguo"; });
}

QStringList HomeScreen::recentSearches() const
{
    if (!m_store || !m_state.searchOpen || m_television || !m_state.searchText.trimmed().isEmpty())
        return {};
    return m_store->recentSearches();
}

void HomeScreen::toggleSearch()
{
    if (!alive())
        return;
    if (m_television) {
        fireAndForgetHere(searchOnTelevision());
        return;
    }
    if (m_state.showRecommendations)
        changeCategory(QString());
    const bool hadText = !m_state.searchText.isEmpty();
    m_state.searchOpen = !m_state.searchOpen;
    if (!m_state.searchOpen)
        m_state.searchText.clear();
    notify();
    if (!m_state.searchOpen && hadText)
        searchChanged(QString());
}

void HomeScreen::searchChanged(const QString &text)
{
    if (!alive())
        return;
    m_state.searchDebounce.cancel();
    m_state.searchText = text;
    clearSelection();
    const bool online = onlineSearch();
    // The user edits the text: what was being searched for no longer matters.
    if (online && (m_state.loading || m_state.loadingMore)) {
        m_state.loads.supersede();
        fireAndForget(m_browser->cancel());
        m_state.loading = false;
        m_state.loadingMore = false;
    }
    updateVisible(false);
    notify();
    if (online && text.trimmed().isEmpty())
        m_state.searchDebounce =
            ScheduledCall(kSearchReloadDelayMs, this, [this] { fireAndForgetHere(load(LoadFlags{})); });
}

void HomeScreen::submitSearch(const QString &text)
{
    if (!alive())
        return;
    if (m_state.showRecommendations) {
        m_state.showRecommendations = false;
        m_state.groupCategories.insert(groupId(), QString());
    }
    clearSelection();
    m_state.searchText = text.trimmed();
    m_state.searchDebounce.cancel();
    if (!m_state.searchText.isEmpty())
        fireAndForgetHere(saveUserChange(this, m_store->rememberSearch(m_state.searchText)));
    if (onlineSearch()) {
        notify();
        fireAndForgetHere(load(LoadFlags{}));
        return;
    }
    updateVisible(false);
    notify();
}

void HomeScreen::clearRecentSearches()
{
    if (alive())
        fireAndForgetHere(saveUserChange(this, m_store->clearRecentSearches()));
}

QCoro::Task<> HomeScreen::searchOnTelevision()
{
    if (!alive())
        co_return;
    TelevisionSearch request;
    request.title = HomeCatalog::televisionSearchTitle(group());
    request.recent = m_store->recentSearches();
    request.initialText = m_state.searchText;
    request.repository = m_repository.data();
    request.suggestions = searchSuggestions();
    QPointer<HomeScreen> self(this);
    const std::optional<QString> text = co_await showTelevisionSearch(std::move(request));
    if (text && self && self->alive())
        self->submitSearch(*text);
}

// Multi-select.

bool HomeScreen::selecting() const
{
    return m_selection->selecting();
}

void HomeScreen::startSelecting()
{
    if (!downloads() || m_state.tab != 0 || m_state.showRecommendations)
        return;
    m_selection->start();
}

void HomeScreen::selectDrama(const QVariant &drama)
{
    if (!alive() || !drama.canConvert<Drama>())
        return;
    m_selection->toggle(drama.value<Drama>(), SelectionRights::of(m_store.data(), m_repository->supportsDownloads()));
}

void HomeScreen::clearSelected()
{
    m_selection->clear();
}

void HomeScreen::cancelSelection()
{
    m_selection->cancel();
}

QCoro::Task<> HomeScreen::downloadSelection()
{
    if (!alive())
        co_return;
    QPointer<HomeScreen> self(this);
    // Named, not a temporary of the awaited call: GCC 12 destroys such temporaries twice in a coroutine.
    std::function<void()> pause = [self] {
        if (self)
            self->pauseCatalog();
    };
    co_await openBatchDownload(m_selection->dramas(), m_repository.data(), m_store.data(), std::move(pause));
    if (self)
        self->shownAgain();
}

bool HomeScreen::back()
{
    if (selecting()) {
        cancelSelection();
        return true;
    }
    if (!m_television)
        return false;
    if (m_state.tab != 0) {
        m_state.tab = 0;
        notify();
        return true;
    }
    if (!m_state.searchText.isEmpty()) {
        searchChanged(QString());
        return true;
    }
    return false;
}

// Loading.

void HomeScreen::pauseCatalog()
{
    m_state.searchDebounce.cancel();
    m_state.loads.supersede();
    if (m_browser)
        fireAndForget(m_browser->cancel());
    if (m_repository)
        fireAndForget(m_repository->feeds()->cancelSuggestions());
    m_state.loading = false;
    m_state.loadingMore = false;
    notify();
}

QCoro::Task<> HomeScreen::load(LoadFlags flags)
{
    if (!alive() || m_state.showRecommendations)
        co_return;
    if (flags.more && (m_state.loading || m_state.loadingMore || !m_state.hasMore))
        co_return;
    const StaleStepGuard load = StaleStepGuard::begin(this, m_state.loads);
    const SourceGroup current = group();
    const QString query = onlineSearch() ? m_state.searchText.trimmed() : QString();
    m_state.error.reset();
    if (!query.isEmpty())
        m_state.groupCategories.insert(current.id, QString());
    if (flags.more) {
        m_state.loadingMore = true;
    } else {
        m_state.loading = true;
        m_state.loadingMore = false;
        if (query != m_state.loadedQuery) {
            m_state.items.clear();
            updateVisible(true);
        }
    }
    m_state.pageMissing = true;
    notify();

    CatalogLoad options;
    options.cacheOnly = flags.cacheOnly;
    options.category = category();
    options.force = flags.force;
    options.more = flags.more;
    options.query = query;
    options.useCache = flags.useCache;
    QPointer<HomeScreen> self(this);
    options.onCached = [self, load, query](const CatalogPage &page) {
        if (self)
            self->accept(page, true, load, query);
    };
    std::exception_ptr failure;
    try {
        const CatalogPage page = co_await m_browser->load(current, std::move(options));
        if (self)
            self->accept(page, false, load, query);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !load.holds() || !alive())
        co_return;
    m_state.loading = false;
    m_state.loadingMore = false;
    m_state.error = failureText(failure);
    notify();
}

void HomeScreen::accept(const CatalogPage &page, bool cached, const StaleStepGuard &load, const QString &query)
{
    if (!load.holds() || !alive())
        return;
    m_state.items = page.items;
    m_state.hasMore = page.hasMore;
    m_state.loadedQuery = query;
    m_state.loading = cached && !page.fresh;
    m_state.loadingMore = false;
    m_state.error = page.warning.isEmpty() ? std::nullopt : std::optional<QString>(page.warning);
    m_state.pageMissing = false;
    updateVisible(true);
    notify();
    fireAndForgetHere(saveUserChange(this, m_store->refreshDramas(page.items)));
}

QCoro::Task<> HomeScreen::loadCategories(bool cacheOnly, bool force)
{
    if (!alive())
        co_return;
    const SourceGroup current = group();
    // A full read of the same group already on its way gives everything a cache-only one would, and more.
    if (cacheOnly && m_state.loadingCategories && m_state.categoryFullRead && m_state.categoryGroup == current.id)
        co_return;
    const StaleStepGuard read = StaleStepGuard::begin(this, m_state.categoryReads);
    m_state.categoryGroup = current.id;
    m_state.categoryFullRead = !cacheOnly;
    m_state.loadingCategories = true;
    // A cache-only read reads no native categories, so it cannot tell whether missing ones came back.
    if (!cacheOnly)
        m_state.categoryWarning.reset();
    notify();
    const std::optional<QString> warning = co_await m_browser->loadCategories(current, cacheOnly, force);
    if (!read.holds() || !alive() || groupId() != current.id)
        co_return;
    m_state.loadingCategories = false;
    if (!cacheOnly)
        m_state.categoryWarning = warning;
    notify();
    if (m_state.showRecommendations)
        co_return;
    const QString shown = category();
    if (shown.isEmpty())
        co_return;
    const QList<CatalogCategory> categories = m_browser->categories(current);
    if (std::none_of(categories.cbegin(), categories.cend(),
                     [&shown](const CatalogCategory &candidate) { return candidate.id == shown; }))
        changeCategory(QString());
}

void HomeScreen::catalogScrolled(QQuickItem *grid, qreal extentAfter, qreal viewportHeight)
{
    if (!alive() || !grid || m_state.showRecommendations || !m_state.hasMore || m_state.loading
        || m_state.loadingMore)
        return;
    if (extentAfter > HomeCatalog::scrollThreshold(viewportHeight) || m_state.scrollLoadPending)
        return;
    m_state.scrollLoadPending = true;
    NextFrame::after(grid, this, [this, target = QPointer<QQuickItem>(grid)] { scrollLoad(target); });
}

void HomeScreen::scrollLoad(QPointer<QQuickItem> grid)
{
    m_state.scrollLoadPending = false;
    if (!alive() || !grid || m_state.showRecommendations || !m_state.hasMore || m_state.loading
        || m_state.loadingMore)
        return;
    fireAndForgetHere(load(LoadFlags{.more = true}));
}

// Reactions.

void HomeScreen::storeChanged(int what)
{
    if (!alive())
        return;
    const LocalStore::Changes changes = LocalStore::Changes::fromInt(what);
    if (changes & (LocalStore::Change::Profiles | LocalStore::Change::Settings))
        sourcesChanged();
    updateVisible(false);
    notify();
}

void HomeScreen::sourcesChanged()
{
    const QString signature = signatureOf();
    if (signature == m_state.sourceSignature)
        return;
    const bool wasEmpty = m_state.sourceSignature.isEmpty();
    m_state.sourceSignature = signature;
    const QList<SourceSite> visible = m_store->sources();
    if (visible.isEmpty()) {
        m_state.items.clear();
        m_state.hasMore = false;
        m_state.loading = false;
        m_state.loadingMore = false;
        updateVisible(true);
        return;
    }
    const bool stillShown = std::any_of(visible.cbegin(), visible.cend(),
                                        [this](const SourceSite &site) { return site.id == m_state.source.id; });
    if (!wasEmpty && stillShown && m_state.source.id == m_store->source())
        return;
    // Forced: also when the source stays, its list must be read for the user's new rights.
    const SourceSite site = SourceSite::byId(m_store->source());
    m_state.source = SourceSite();
    changeSource(site);
}

void HomeScreen::catalogUpdated(const QString &source)
{
    if (!alive())
        return;
    m_state.updatedSources.insert(source);
    m_state.reloadTimer = ScheduledCall(kReloadDelayMs, this, [this] { fireAndForgetHere(reloadUpdatedCache()); });
}

QCoro::Task<> HomeScreen::reloadUpdatedCache()
{
    if (m_state.reloadingCache || !alive())
        co_return;
    m_state.reloadingCache = true;
    QPointer<HomeScreen> self(this);
    const StaleStepGuard step = StaleStepGuard::of(this, m_store);
    const auto current = [&] { return step.holds() && alive(); };
    while (current() && !m_state.updatedSources.isEmpty()) {
        const QSet<QString> batch = std::exchange(m_state.updatedSources, {});
        OrderedMap<Drama> fresh;
        QStringList read;
        for (const QString &source : batch) {
            if (!m_store->allowsSource(source))
                continue;
            try {
                const CatalogPage page = co_await m_repository->feeds()->cached(source);
                if (!current())
                    break;
                for (const Drama &drama : page.items)
                    if (m_store->allowsSource(drama.source))
                        fresh.insert(drama.id, drama);
                read.append(source);
            } catch (...) {
                if (current()) {
                    m_state.error = QStringLiteral("更新后读取缓存失败：") + failureText(std::current_exception());
                    notify();
                }
            }
            if (!current())
                break;
        }
        if (!current())
            break;
        QList<Drama> records;
        records.reserve(fresh.size());
        for (const auto &entry : fresh)
            records.append(entry.second);
        m_browser->updateDramas(records);
        for (Drama &item : m_state.items)
            if (const Drama *newer = fresh.find(item.id))
                item = item.merge(*newer);
        QList<Drama> chosen;
        for (const Drama &drama : m_selection->dramas())
            if (const Drama *newer = fresh.find(drama.id))
                chosen.append(drama.merge(*newer));
        m_selection->refresh(chosen);
        updateVisible(true);
        notify();
        Q_EMIT updatesApplied(read);
        co_await saveUserChange(this, m_store->refreshDramas(records));
        if (!current())
            break;
        const SourceGroup shown = group();
        const bool ofGroup = std::any_of(shown.sites.cbegin(), shown.sites.cend(),
                                         [&batch](const SourceSite &site) { return batch.contains(site.id); });
        if (ofGroup) {
            co_await loadCategories(true);
            if (current() && !m_state.loading && !m_state.loadingMore
                && !(onlineSearch() && !m_state.searchText.trimmed().isEmpty()))
                co_await load(LoadFlags{.cacheOnly = true});
        }
    }
    if (self)
        m_state.reloadingCache = false;
}

void HomeScreen::metadataChanged()
{
    if (!alive())
        return;
    const std::optional<Drama> &latest = m_repository->updates()->latest();
    if (!latest || !m_store->allowsSource(latest->source))
        return;
    const Drama drama = *latest;
    m_browser->updateDrama(drama);
    bool found = false;
    for (Drama &item : m_state.items) {
        if (item.id == drama.id) {
            item = item.merge(drama);
            found = true;
        }
    }
    if (found)
        updateVisible(true);
    if (m_selection->contains(drama.id))
        for (const Drama &chosen : m_selection->dramas())
            if (chosen.id == drama.id)
                m_selection->refresh({chosen.merge(drama)});
    fireAndForgetHere(saveUserChange(this, m_store->refreshDrama(drama)));
}

// Pages and dialogs.

void HomeScreen::shownAgain()
{
    if (!alive() || !m_state.pageMissing || m_state.loading || m_state.showRecommendations || noSources())
        return;
    fireAndForgetHere(load(LoadFlags{.useCache = true}));
}

QCoro::Task<> HomeScreen::refresh()
{
    if (!alive() || noSources() || groupBusy())
        co_return;
    pauseCatalog();
    QPointer<HomeScreen> self(this);
    co_await m_updater->update(group().sites);
    if (self)
        self->shownAgain();
}

QCoro::Task<> HomeScreen::openSources()
{
    if (!alive())
        co_return;
    pauseCatalog();
    QPointer<HomeScreen> self(this);
    const QVariantMap properties{{QStringLiteral("repository"), QVariant::fromValue<QObject *>(m_repository.data())},
                                 {QStringLiteral("store"), QVariant::fromValue<QObject *>(m_store.data())},
                                 {QStringLiteral("currentSourceId"), m_state.source.id}};
    co_await PageNavigator::instance().push(PageNavigator::page(u"Kavelin/Catalog", u"SourcesScreen.qml"), properties);
    if (!self || !alive())
        co_return;
    co_await loadCategories();
    if (!self || !alive())
        co_return;
    if (onlineSearch() && !m_state.loadedQuery.isEmpty())
        co_return;
    co_await load(LoadFlags{.useCache = true});
}

void HomeScreen::openRankings()
{
    fireAndForgetHere(showRankings());
}

QCoro::Task<> HomeScreen::showRankings()
{
    if (!alive())
        co_return;
    pauseCatalog();
    QPointer<HomeScreen> self(this);
    const QVariantMap properties{{QStringLiteral("repository"), QVariant::fromValue<QObject *>(m_repository.data())},
                                 {QStringLiteral("store"), QVariant::fromValue<QObject *>(m_store.data())},
                                 {QStringLiteral("initialGroupId"), groupId()}};
    co_await PageNavigator::instance().push(PageNavigator::page(u"Kavelin/Catalog", u"RankingsPage.qml"), properties);
    if (self && alive())
        shownAgain();
}

void HomeScreen::chooseCatalogView()
{
    fireAndForgetHere(pickCatalogView());
}

QCoro::Task<> HomeScreen::pickCatalogView()
{
    if (!alive())
        co_return;
    QPointer<HomeScreen> self(this);
    const std::optional<CatalogView> view = co_await ::chooseCatalogView(m_store->catalogView());
    if (!view || !self || !alive())
        co_return;
    co_await saveUserChange(this, m_store->setCatalogView(*view));
    if (self && alive())
        Q_EMIT scrollToTopRequested();
}

void HomeScreen::chooseDisplayMode()
{
    fireAndForgetHere(pickDisplayMode());
}

QCoro::Task<> HomeScreen::pickDisplayMode()
{
    if (!alive())
        co_return;
    const QString current = m_store->displayMode();
    Dialogs::Choice choice;
    choice.title = QStringLiteral("界面模式");
    const std::pair<const char16_t *, const char16_t *> modes[] = {
        {u"auto", u"自动识别设备"}, {u"television", u"电视 / 遥控器"}, {u"standard", u"手机 / 电脑"}};
    for (const auto &[mode, text] : modes) {
        const QString key = QString::fromUtf16(mode);
        choice.rows.append({key, QString::fromUtf16(text), QString(), QString(), key == current});
    }
    choice.focus = current;
    QPointer<HomeScreen> self(this);
    const std::optional<QString> chosen = co_await Dialogs::instance().choose(std::move(choice));
    if (!chosen || !self || !alive())
        co_return;
    co_await saveUserChange(this, m_store->setDisplayMode(*chosen));
}

void HomeScreen::showAbout(const QString &version)
{
    Dialogs::CustomView about;
    about.view = PageNavigator::page(u"Kavelin/Catalog", u"HomeAbout.qml");
    about.properties.insert(QStringLiteral("version"), version);
    fireAndForget(Dialogs::instance().showView(std::move(about)));
}

void HomeScreen::activateMenu(const QString &value, const QString &version)
{
    if (value == u"update")
        refreshCatalog();
    else if (value == u"sources")
        manageSources();
    else if (value == u"users")
        Q_EMIT profilesRequested();
    else if (value == u"settings")
        Q_EMIT settingsRequested();
    else if (value == u"display")
        chooseDisplayMode();
    else if (value == u"about")
        showAbout(version);
}

void HomeScreen::openDrama(const QVariant &drama)
{
    if (drama.canConvert<Drama>())
        fireAndForgetHere(play(drama.value<Drama>()));
}

void HomeScreen::downloadDrama(const QVariant &drama)
{
    if (drama.canConvert<Drama>())
        fireAndForgetHere(openDetail(drama.value<Drama>()));
}

QCoro::Task<> HomeScreen::play(Drama drama)
{
    PlaybackLauncher &launcher = PlaybackLauncher::instance();
    // A second tap while the first launch reads the episodes would push a second player.
    if (!alive() || launcher.launching(this) || m_state.openingDetail)
        co_return;
    pauseCatalog();
    QPointer<HomeScreen> self(this);
    co_await launcher.openDirectly(this, std::move(drama), m_repository.data(), m_store.data());
    if (self)
        self->shownAgain();
}

QCoro::Task<> HomeScreen::openDetail(Drama drama)
{
    if (!alive() || PlaybackLauncher::instance().launching(this) || m_state.openingDetail)
        co_return;
    pauseCatalog();
    m_state.openingDetail = true;
    QPointer<HomeScreen> self(this);
    const QVariantMap properties{{QStringLiteral("drama"), QVariant::fromValue(drama)},
                                 {QStringLiteral("repository"), QVariant::fromValue<QObject *>(m_repository.data())},
                                 {QStringLiteral("store"), QVariant::fromValue<QObject *>(m_store.data())},
                                 {QStringLiteral("download"), true}};
    co_await PageNavigator::instance().push(PageNavigator::page(u"Kavelin/Catalog", kDetailPage), properties);
    if (!self)
        co_return;
    m_state.openingDetail = false;
    shownAgain();
}

void HomeScreen::dramaActions(const QVariant &drama)
{
    if (drama.canConvert<Drama>())
        fireAndForgetHere(showActions(drama.value<Drama>()));
}

QCoro::Task<> HomeScreen::showActions(Drama drama)
{
    if (!alive())
        co_return;
    QPointer<HomeScreen> self(this);
    DramaActionCallbacks callbacks;
    callbacks.onContinue = [self, drama] {
        if (self)
            self->openDrama(QVariant::fromValue(drama));
    };
    if (downloads()) {
        callbacks.onDownload = [self, drama] {
            if (self)
                self->downloadDrama(QVariant::fromValue(drama));
        };
        callbacks.onSelect = [self, drama] {
            if (self)
                self->selectDrama(QVariant::fromValue(drama));
        };
    }
    co_await showDramaActions(this, std::move(drama), m_store.data(), std::move(callbacks));
}
