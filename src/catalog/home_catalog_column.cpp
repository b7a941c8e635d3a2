/*
 * Runs the home catalogue column: it remembers the source, category, search text and loaded
 * dramas, starts the reads, and feeds the filtered list to the grid's model. User actions change
 * the shared state first, then refresh the model and notify the view, and start a load where one
 * is needed. A load's pages come back through accept(), which replaces the loaded list. Because
 * reads overlap, each one carries a guard, and results whose guard no longer holds are dropped.
 * Library updates take a second path, which re-reads the cache and merges newer records into the
 * list and the selection. The column works only between open() and close(), and it cannot be
 * opened twice.
 */
#include "catalog/home_catalog_column.h"

#include "catalog/catalog_browser.h"
#include "catalog/catalog_filters.h"
#include "data/catalog/catalog_sort.h"
#include "catalog/library_updater.h"
#include "catalog/television_search_dialog.h"
#include "core/async.h"
#include "core/catalog_updates.h"
#include "core/failures.h"
#include "core/feed_reader.h"
#include "core/ordered_map.h"
#include "store/local_store.h"
#include "ui/app_navigator.h"
#include "ui/next_frame.h"
#include "ui/widgets.h"

#include <QVariantMap>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

// The first delay gathers updates of several sources into one cache reload. The second keeps an
// emptied search field from reloading the list at once.
constexpr qint64 kReloadDelayMs = 100;
constexpr qint64 kSearchReloadDelayMs = 300;

} // namespace

HomeCatalogColumn::HomeCatalogColumn(QObject *parent)
    : QObject(parent), m_model(new HomeCatalogModel(this)), m_selection(new DramaSelection(this))
{
    // Every notify() also recomputes the categories, so code that changes the group or its
    // categories only has to call notify().
    connect(this, &HomeCatalogColumn::changed, this, &HomeCatalogColumn::publishCategories);
    // The title, the app bar's actions and the back handling follow the mode.
    connect(m_selection, &DramaSelection::changed, this, &HomeCatalogColumn::notify);
}

// Closing here stops the running reads and the connections for an owner that did not call close()
// itself.
HomeCatalogColumn::~HomeCatalogColumn()
{
    close();
}

// `changed` fires for many reasons, so the list is compared with the last one published, and the
// view's category bar is told only about real differences.
void HomeCatalogColumn::publishCategories()
{
    QVariantList current;
    for (const CatalogCategory &category : displayCategories())
        current.append(QVariant::fromValue(category));
    if (current == m_shownCategories)
        return;
    m_shownCategories = std::move(current);
    Q_EMIT categoriesChanged();
}

// A repository without feeds is treated as none. alive() then stays false, which is why the code
// behind it uses `feeds()` without checking it again.
void HomeCatalogColumn::setRepository(AppRepository *repository)
{
    m_repository = repository && repository->feeds() ? repository : nullptr;
}

void HomeCatalogColumn::setTelevision(bool television)
{
    if (m_television == television)
        return;
    m_television = television;
    notify();
}

// The condition for nearly all work here. Coroutines ask it again after an await, because the
// column may have been closed in the meantime.
bool HomeCatalogColumn::alive() const
{
    return m_opened && !m_closed && m_store && m_repository;
}

void HomeCatalogColumn::notify()
{
    Q_EMIT changed();
}

void HomeCatalogColumn::fireAndForgetHere(QCoro::Task<> task)
{
    fireAndForget(std::move(task));
}

// Opening and closing.

void HomeCatalogColumn::open(const SourceSite &site, bool allSources)
{
    // `m_opened` is never lowered again, so a second call does nothing, and neither does a call
    // after close().
    if (m_opened || m_closed || !m_store || !m_repository)
        return;
    m_opened = true;
    m_state.source = site;
    m_state.allSources = allSources;
    m_browser = std::make_unique<CatalogBrowser>(m_repository.data());
    m_updater = std::make_unique<LibraryUpdater>(m_repository.data(), m_store.data());
    m_connections.append(
        connect(m_updater.get(), &LibraryUpdater::updated, this, &HomeCatalogColumn::catalogUpdated));
    m_connections.append(connect(m_updater.get(), &LibraryUpdater::changed, this, &HomeCatalogColumn::notify));
    // Watching starts only after the updater's signals are connected, so that nothing it reports
    // from here on is missed.
    m_updater->startWatching();
    m_connections.append(
        connect(m_repository->updates(), &CatalogUpdates::changed, this, &HomeCatalogColumn::metadataChanged));
    if (!m_store->sources().isEmpty()) {
        fireAndForgetHere(load(LoadFlags{.useCache = true}));
        fireAndForgetHere(loadCategories());
    } else {
        // Without sources no load is started that would end the loading state, and body() would go
        // on answering "loading" for the empty list.
        m_state.loading = false;
    }
    updateVisible(true);
    notify();
}

// `m_closed` is raised first, so that whatever resumes during the steps below already finds
// alive() false. The connections go before the updater is disposed of, which keeps its last
// signals from reaching this object.
void HomeCatalogColumn::close()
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
    m_state.categoryReads.supersede();
    stopLoads();
}

// What the view shows.

bool HomeCatalogColumn::noSources() const
{
    return !m_store || m_store->sources().isEmpty();
}

QList<SourceGroup> HomeCatalogColumn::sourceGroups() const
{
    return HomeCatalog::sourceGroups(m_store ? m_store->sources() : QList<SourceSite>());
}

SourceGroup HomeCatalogColumn::group() const
{
    return HomeCatalog::group(sourceGroups(), m_state.source, m_state.allSources);
}

QList<CatalogCategory> HomeCatalogColumn::displayCategories() const
{
    const SourceGroup current = group();
    return HomeCatalog::displayCategories(current.id, m_browser ? m_browser->categories(current)
                                                                : QList<CatalogCategory>());
}

// The choice is remembered per group, so returning to a group brings its category back. A group
// without an entry gives the empty id, which is "全部".
QString HomeCatalogColumn::category() const
{
    return m_state.groupCategories.value(groupId());
}

// The recommendations are a flag rather than a stored category, so the group's remembered category
// survives while they are shown.
QString HomeCatalogColumn::displayCategory() const
{
    return m_state.showRecommendations ? HomeCatalog::kRecommendationsId : category();
}

bool HomeCatalogColumn::onlineSearch() const
{
    const SourceGroup current = group();
    return std::any_of(current.sites.cbegin(), current.sites.cend(),
                       [](const SourceSite &site) { return site.onlineSearch(); });
}

bool HomeCatalogColumn::supportsVipFilter() const
{
    const SourceGroup current = group();
    return std::any_of(current.sites.cbegin(), current.sites.cend(),
                       [](const SourceSite &site) { return site.id == u"huangdou"; });
}

// The stored setting counts only while the group contains the source it applies to; elsewhere it
// must not change the list or the no-match text.
bool HomeCatalogColumn::hideVip() const
{
    return supportsVipFilter() && m_store && m_store->hideVip();
}

// Only narrows what is loaded. It starts no read and leaves the selection and running loads alone,
// unlike searchChanged().
void HomeCatalogColumn::setSearchText(const QString &given)
{
    const QString text = given.left(kMaxSearchTextLength);
    if (m_state.searchText == text)
        return;
    m_state.searchText = text;
    updateVisible(false);
    notify();
}

// The order of the tests decides. An error is shown as a failure only when there are no items, so
// a failed load for more leaves the grid standing. Items that are all filtered out give "noMatch".
QString HomeCatalogColumn::body() const
{
    if (m_state.loading && m_state.items.isEmpty())
        return QStringLiteral("loading");
    if (m_state.items.isEmpty() && m_state.error)
        return QStringLiteral("failed");
    if (m_model->rowCount() > 0)
        return QStringLiteral("grid");
    return QStringLiteral("noMatch");
}

QString HomeCatalogColumn::noMatchMessage() const
{
    return HomeCatalog::noMatchMessage(hideVip(), m_store ? m_store->sources().size() : 0);
}

bool HomeCatalogColumn::noMatchOffersMore() const
{
    return HomeCatalog::noMatchOffersMore(m_state.hasMore, m_state.loadingMore, onlineSearch(), m_state.searchText,
                                          group());
}

QString HomeCatalogColumn::sortTooltip() const
{
    const CatalogView view = m_store ? m_store->catalogView() : CatalogView();
    return QStringLiteral("排序与筛选 · ") + catalogSortLabel(view.sort);
}

bool HomeCatalogColumn::sortActive() const
{
    const CatalogView view = m_store ? m_store->catalogView() : CatalogView();
    return view.sort != CatalogSort::Source || !view.release.isEmpty();
}

bool HomeCatalogColumn::downloads() const
{
    return m_repository && m_store && m_repository->supportsDownloads() && m_store->canDownload();
}

bool HomeCatalogColumn::groupBusy() const
{
    if (!m_updater)
        return false;
    const SourceGroup current = group();
    return std::any_of(current.sites.cbegin(), current.sites.cend(),
                       [this](const SourceSite &site) { return m_updater->busy(site.id); });
}

bool HomeCatalogColumn::refreshBusy() const
{
    return m_state.loading || m_state.loadingMore || m_state.loadingCategories || groupBusy();
}

// The key changes with the group, the category and the query the list was loaded for. It uses the
// loaded query rather than the typed text, so it stays the same while the user types.
QString HomeCatalogColumn::gridKey() const
{
    return QStringLiteral("tv-grid-catalog-") + groupId() + u'-' + category() + u'-' + m_state.loadedQuery;
}

QString HomeCatalogColumn::badgeOf(const Drama &drama) const
{
    const std::optional<FollowState> state = m_store ? m_store->following(drama.id) : std::nullopt;
    if (!state)
        return {};
    QString badge = state->statusLabel();
    if (state->hasUpdates())
        badge += QStringLiteral(" · ") + state->updateLabel();
    return badge;
}

// Part of the visible inputs: the permission function itself cannot be compared, so this string
// shows that the set of sources, or their order, has changed.
QString HomeCatalogColumn::sourcesKey() const
{
    if (!m_store)
        return {};
    QStringList ids;
    for (const SourceSite &site : m_store->sources())
        ids.append(site.id);
    return ids.join(u',');
}

HomeCatalog::VisibleInputs HomeCatalogColumn::visibleInputs() const
{
    HomeCatalog::VisibleInputs inputs;
    inputs.category = category();
    inputs.hideVip = hideVip();
    inputs.onlineSearch = onlineSearch();
    inputs.query = m_state.searchText.trimmed().toLower();
    inputs.view = m_store ? m_store->catalogView() : CatalogView();
    inputs.sources = sourcesKey();
    return inputs;
}

// Pass true whenever `m_state.items` was touched. The comparison covers only the filters and the
// view, so with false a changed list would go unnoticed and just the badges would be refreshed.
void HomeCatalogColumn::updateVisible(bool itemsChanged)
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

// Sources and categories.

void HomeCatalogColumn::clearSelection()
{
    m_selection->cancel();
}

// Switches to another source or group and starts afresh: search, selection, items and error are
// dropped before the cached list is read. With `reread` the current source is forgotten first, so
// that choosing the same one again is not taken for no change.
void HomeCatalogColumn::show(const SourceSite &site, bool allSources, bool reread)
{
    if (reread)
        m_state.source = SourceSite();
    if (!alive() || (site.id == m_state.source.id && allSources == m_state.allSources))
        return;
    m_state.searchDebounce.cancel();
    m_state.searchText.clear();
    // Must be cleared before the load below, since load() returns at once while recommendations
    // are shown.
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

// Leaves an empty list with nothing more to fetch. Lowering both loading flags lets body() go past
// "loading".
void HomeCatalogColumn::sourcesGone()
{
    m_state.items.clear();
    m_state.hasMore = false;
    m_state.loading = false;
    m_state.loadingMore = false;
    updateVisible(true);
}

void HomeCatalogColumn::changeCategory(const QString &id)
{
    if (!alive())
        return;
    // The recommendations replace the list, so running loads are stopped and the search is closed.
    // The group's stored category stays untouched, and no catalogue load is started.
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
    // While recommendations are shown, the remembered category may be chosen again, because that
    // is the way back to the list.
    if (id == category() && !m_state.showRecommendations)
        return;
    m_state.searchDebounce.cancel();
    m_state.showRecommendations = false;
    clearSelection();
    m_state.groupCategories.insert(groupId(), id);
    // In a group that searches online, a remaining text would make load() search and reset the
    // category to "全部", undoing this choice. In other groups the text only narrows the list and
    // can stay.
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

// A shown category that is not in the list leaves the index at -1, which swipeTarget() accepts.
void HomeCatalogColumn::swipeCategory(double velocity)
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

QString HomeCatalogColumn::searchHint() const
{
    return HomeCatalog::searchHint(group());
}

bool HomeCatalogColumn::searchSuggestions() const
{
    const SourceGroup current = group();
    return std::any_of(current.sites.cbegin(), current.sites.cend(),
                       [](const SourceSite &site) { return site.id == u"hongguo"; });
}

// Offered only while the search field is open and blank; on a television the search dialog gets
// them instead.
QStringList HomeCatalogColumn::recentSearches() const
{
    if (!m_store || !m_state.searchOpen || m_television || !m_state.searchText.trimmed().isEmpty())
        return {};
    return m_store->recentSearches();
}

// Opens or closes the search field, or shows the dialog on a television. Recommendations are left
// first, as there is no list to search while they are shown. Closing a field that held text goes
// through searchChanged(), so an online group also gets its unsearched list back.
void HomeCatalogColumn::toggleSearch()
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

// Handles typing. A group without online search is narrowed at once. An online group waits for
// submitSearch(), except that an emptied text reloads the full list after 300 ms, and another edit
// before then cancels that reload.
void HomeCatalogColumn::searchChanged(const QString &text)
{
    if (!alive())
        return;
    m_state.searchDebounce.cancel();
    m_state.searchText = text.left(kMaxSearchTextLength);
    clearSelection();
    const bool online = onlineSearch();
    // The user edits the text: what was being searched for no longer matters.
    if (online && (m_state.loading || m_state.loadingMore)) {
        // The superseded load will no longer touch the state when it returns, so both flags have
        // to be lowered here.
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

void HomeCatalogColumn::submitSearch(const QString &text)
{
    if (!alive())
        return;
    // Leaves the recommendations for "全部" without changeCategory(), which would start a load of
    // its own and clear the text in an online group.
    if (m_state.showRecommendations) {
        m_state.showRecommendations = false;
        m_state.groupCategories.insert(groupId(), QString());
    }
    clearSelection();
    m_state.searchText = text.left(kMaxSearchTextLength).trimmed();
    m_state.searchDebounce.cancel();
    if (!m_state.searchText.isEmpty())
        fireAndForgetHere(saveUserChange(this, m_store->rememberSearch(m_state.searchText)));
    // An online group reads again, and load() takes the query from the text set above. Otherwise
    // the text only filters the loaded list. A blank text in an online group loads the ordinary
    // list.
    if (onlineSearch()) {
        notify();
        fireAndForgetHere(load(LoadFlags{}));
        return;
    }
    updateVisible(false);
    notify();
}

void HomeCatalogColumn::clearRecentSearches()
{
    if (alive())
        fireAndForgetHere(saveUserChange(this, m_store->clearRecentSearches()));
}

QCoro::Task<> HomeCatalogColumn::searchOnTelevision()
{
    if (!alive())
        co_return;
    TelevisionSearch request;
    request.title = HomeCatalog::televisionSearchTitle(group());
    request.recent = m_store->recentSearches();
    request.initialText = m_state.searchText;
    request.repository = m_repository.data();
    request.suggestions = searchSuggestions();
    QPointer<HomeCatalogColumn> self(this);
    const std::optional<QString> text = co_await showTelevisionSearch(std::move(request));
    // The column may be destroyed or closed while the dialog is open, so `self` is tested before
    // any member is used. An empty text is still submitted; only a missing one is ignored.
    if (text && self && self->alive())
        self->submitSearch(*text);
}

// Multi-select.

bool HomeCatalogColumn::selecting() const
{
    return m_selection->selecting();
}

void HomeCatalogColumn::startSelecting()
{
    if (!downloads() || m_state.showRecommendations)
        return;
    m_selection->start();
}

void HomeCatalogColumn::selectDrama(const QVariant &drama)
{
    if (!alive() || !drama.canConvert<Drama>())
        return;
    // The rights are read anew for every toggle, so a change in the store takes effect in the
    // middle of a selection.
    m_selection->toggle(drama.value<Drama>(), SelectionRights::of(m_store.data(), m_repository->supportsDownloads()));
}

void HomeCatalogColumn::clearSelected()
{
    m_selection->clear();
}

void HomeCatalogColumn::cancelSelection()
{
    m_selection->cancel();
}

QCoro::Task<> HomeCatalogColumn::downloadSelection()
{
    if (!alive())
        co_return;
    QPointer<HomeCatalogColumn> self(this);
    // Named, not a temporary of the awaited call: GCC 12 destroys such temporaries twice in a coroutine.
    std::function<void()> pause = [self] {
        if (self)
            self->pauseCatalog();
    };
    co_await openBatchDownload(m_selection->dramas(), m_repository.data(), m_store.data(), std::move(pause));
    // Opening the page may have interrupted a load through `pause`; shownAgain() repeats it if its
    // page never arrived.
    if (self)
        self->shownAgain();
}

// Loading.

void HomeCatalogColumn::stopLoads()
{
    m_state.searchDebounce.cancel();
    m_state.loads.supersede();
    if (m_browser)
        fireAndForget(m_browser->cancel());
    if (m_repository)
        fireAndForget(m_repository->feeds()->cancelSuggestions());
}

void HomeCatalogColumn::pauseCatalog()
{
    stopLoads();
    m_state.loading = false;
    m_state.loadingMore = false;
    notify();
}

// Reads the list for the current group, category and query. A request for more is dropped while
// any load runs or nothing is left, whereas any other request replaces the running one. Results go
// to accept(), possibly twice: first a cached page through the callback, then the final one.
QCoro::Task<> HomeCatalogColumn::load(LoadFlags flags)
{
    if (!alive() || m_state.showRecommendations)
        co_return;
    if (flags.more && (m_state.loading || m_state.loadingMore || !m_state.hasMore))
        co_return;
    const StaleStepGuard load = StaleStepGuard::begin(this, m_state.loads);
    const SourceGroup current = group();
    // The query is sent only for groups that search online. For the others the text is applied to
    // the loaded list in updateVisible().
    const QString query = onlineSearch() ? m_state.searchText.trimmed() : QString();
    m_state.error.reset();
    // A search runs over all categories, so the group's category is reset here, before
    // `options.category` is read from it below.
    if (!query.isEmpty())
        m_state.groupCategories.insert(current.id, QString());
    if (flags.more) {
        m_state.loadingMore = true;
    } else {
        m_state.loading = true;
        m_state.loadingMore = false;
        // A different query makes the present items wrong, so they go at once. Going from no query
        // to "abc" empties the grid, while repeating "abc" keeps the old results visible until the
        // new page arrives.
        if (query != m_state.loadedQuery) {
            m_state.items.clear();
            updateVisible(true);
        }
    }
    // Stays true until accept() takes a page. If the load is paused before that, shownAgain() sees
    // from it that the read must be repeated.
    m_state.pageMissing = true;
    notify();

    CatalogLoad options;
    options.cacheOnly = flags.cacheOnly;
    options.category = category();
    options.force = flags.force;
    options.more = flags.more;
    options.query = query;
    options.useCache = flags.useCache;
    QPointer<HomeCatalogColumn> self(this);
    options.onCached = [self, load, query](const CatalogPage &page) {
        if (self)
            self->accept(page, true, load, query);
    };
    // The failure is carried out of the handler so that the staleness check below covers it too.
    // An error of a superseded load must not appear over the list that replaced it.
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

// Takes a page over only if its load is still the current one. The items replace the whole list,
// after a load for more as well, so nothing is appended here. Even a cached page counts as having
// arrived, and its dramas are handed to the store like those of a final page.
void HomeCatalogColumn::accept(const CatalogPage &page, bool cached, const StaleStepGuard &load, const QString &query)
{
    if (!load.holds() || !alive())
        return;
    m_state.items = page.items;
    m_state.hasMore = page.hasMore;
    m_state.loadedQuery = query;
    // A cached page that is not fresh is followed by the final one, so loading goes on. A fresh
    // cached page or a final page ends it.
    m_state.loading = cached && !page.fresh;
    m_state.loadingMore = false;
    // A page can bring items and a warning together. body() still shows the grid then, because the
    // error alone decides only when there are no items.
    m_state.error = page.warning.isEmpty() ? std::nullopt : std::optional<QString>(page.warning);
    m_state.pageMissing = false;
    updateVisible(true);
    notify();
    fireAndForgetHere(saveUserChange(this, m_store->refreshDramas(page.items)));
}

// Reads the categories of the current group and afterwards checks that the chosen one still
// exists. The group and the kind of read are noted so that a later cache-only call can tell
// whether it would be redundant.
QCoro::Task<> HomeCatalogColumn::loadCategories(bool cacheOnly, bool force)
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
    // The user may have switched groups during the read; its warning and flags then belong to a
    // group no longer shown.
    if (!read.holds() || !alive() || groupId() != current.id)
        co_return;
    m_state.loadingCategories = false;
    if (!cacheOnly)
        m_state.categoryWarning = warning;
    notify();
    if (m_state.showRecommendations)
        co_return;
    const QString shown = category();
    // The empty id stands for "全部", which is always offered. Any other category that the group no
    // longer has falls back to it, and that reloads the list.
    if (shown.isEmpty())
        co_return;
    const QList<CatalogCategory> categories = m_browser->categories(current);
    if (std::none_of(categories.cbegin(), categories.cend(),
                     [&shown](const CatalogCategory &candidate) { return candidate.id == shown; }))
        changeCategory(QString());
}

// Called as the grid scrolls. In a viewport 400 high, the next page is asked for once 600 or less
// remains below. The pending flag turns many scroll events before the next frame into a single
// request.
void HomeCatalogColumn::catalogScrolled(QQuickItem *grid, qreal extentAfter, qreal viewportHeight)
{
    if (!alive() || !grid || m_state.showRecommendations || !m_state.hasMore || m_state.loading
        || m_state.loadingMore)
        return;
    if (extentAfter > HomeCatalog::scrollThreshold(viewportHeight) || m_state.scrollLoadPending)
        return;
    m_state.scrollLoadPending = true;
    NextFrame::after(grid, this, [this, target = QPointer<QQuickItem>(grid)] { scrollLoad(target); });
}

void HomeCatalogColumn::scrollLoad(QPointer<QQuickItem> grid)
{
    // Lowered before the checks, so that an early return does not block later scroll events. The
    // checks are repeated because a load may have started or the category changed since the frame
    // was requested.
    m_state.scrollLoadPending = false;
    if (!alive() || !grid || m_state.showRecommendations || !m_state.hasMore || m_state.loading
        || m_state.loadingMore)
        return;
    fireAndForgetHere(load(LoadFlags{.more = true}));
}

// Reactions.

void HomeCatalogColumn::storeChanged()
{
    if (!alive())
        return;
    updateVisible(false);
    notify();
}

// Collects the source and lets the timer do the work. If a reload is already running, the timer's
// call returns at once, and the running loop picks the source up from the set.
void HomeCatalogColumn::catalogUpdated(const QString &source)
{
    if (!alive())
        return;
    m_state.updatedSources.insert(source);
    m_state.reloadTimer = ScheduledCall(kReloadDelayMs, this, [this] { fireAndForgetHere(reloadUpdatedCache()); });
}

// Brings updated libraries into the shown list without a new network load: it reads each source's
// cache, merges newer records into the browser, the items and the selection, and saves them. One
// run at a time works through batches until no updated source is left.
QCoro::Task<> HomeCatalogColumn::reloadUpdatedCache()
{
    if (m_state.reloadingCache || !alive())
        co_return;
    m_state.reloadingCache = true;
    QPointer<HomeCatalogColumn> self(this);
    const StaleStepGuard step = StaleStepGuard::of(this, m_store);
    // Asked after every await, since the column may be closed or the store replaced while a read
    // is under way.
    const auto current = [&] { return step.holds() && alive(); };
    while (current() && !m_state.updatedSources.isEmpty()) {
        // Emptying the set before the reads lets a source that is updated again meanwhile enter it
        // anew and be handled in the next round.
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
                // Only sources whose cache was actually read are announced as applied. A failing
                // one sets the error, and the others in the batch are still read.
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
        // The items were changed in place while the filters stayed the same, so the rebuild has to
        // be forced.
        updateVisible(true);
        notify();
        Q_EMIT updatesApplied(read);
        co_await saveUserChange(this, m_store->refreshDramas(records));
        if (!current())
            break;
        const SourceGroup shown = group();
        const bool ofGroup = std::any_of(shown.sites.cbegin(), shown.sites.cend(),
                                         [&batch](const SourceSite &site) { return batch.contains(site.id); });
        // Categories and list are read again only if the batch touches the shown group. The list
        // is left alone while another load runs or an online search text is present, so that this
        // reload does not replace them.
        if (ofGroup) {
            co_await loadCategories(true);
            if (current() && !m_state.loading && !m_state.loadingMore
                && !(onlineSearch() && !m_state.searchText.trimmed().isEmpty()))
                co_await load(LoadFlags{.cacheOnly = true});
        }
    }
    // The loop is left by break rather than by co_return so that this line is reached; with the
    // flag left raised, every later reload would return immediately.
    if (self)
        m_state.reloadingCache = false;
}

void HomeCatalogColumn::metadataChanged()
{
    if (!alive())
        return;
    const std::optional<Drama> &latest = m_repository->updates()->latest();
    if (!latest || !m_store->allowsSource(latest->source))
        return;
    // Works on a copy, so the record stays the same throughout even if the calls below lead to a
    // newer update being announced.
    const Drama drama = *latest;
    m_browser->updateDrama(drama);
    bool found = false;
    for (Drama &item : m_state.items) {
        if (item.id == drama.id) {
            item = item.merge(drama);
            found = true;
        }
    }
    // The list is filtered again only if the drama is loaded, but the selection and the store get
    // the new record either way.
    if (found)
        updateVisible(true);
    if (m_selection->contains(drama.id))
        for (const Drama &chosen : m_selection->dramas())
            if (chosen.id == drama.id)
                m_selection->refresh({chosen.merge(drama)});
    fireAndForgetHere(saveUserChange(this, m_store->refreshDrama(drama)));
}

// Pages and dialogs.

void HomeCatalogColumn::shownAgain()
{
    if (!alive() || !m_state.pageMissing || m_state.loading || m_state.showRecommendations || noSources())
        return;
    fireAndForgetHere(load(LoadFlags{.useCache = true}));
}

// Updates the sources of the group through the updater, after stopping the current load. New data
// arrives through catalogUpdated() and the cache reload, so the call to shownAgain() at the end is
// needed only for a load that was cut off.
QCoro::Task<> HomeCatalogColumn::refresh()
{
    if (!alive() || noSources() || groupBusy())
        co_return;
    pauseCatalog();
    QPointer<HomeCatalogColumn> self(this);
    co_await m_updater->update(group().sites);
    if (self)
        self->shownAgain();
}

QCoro::Task<> HomeCatalogColumn::openSources()
{
    if (!alive())
        co_return;
    pauseCatalog();
    QPointer<HomeCatalogColumn> self(this);
    const QVariantMap properties{{QStringLiteral("repository"), QVariant::fromValue<QObject *>(m_repository.data())},
                                 {QStringLiteral("store"), QVariant::fromValue<QObject *>(m_store.data())},
                                 {QStringLiteral("currentSourceId"), m_state.source.id}};
    co_await PageNavigator::instance().push(PageNavigator::page(u"Kavelin/Catalog", u"SourcesScreen.qml"), properties);
    if (!self || !alive())
        co_return;
    co_await loadCategories();
    if (!self || !alive())
        co_return;
    // Results of an online search stay on screen after the sources page; the cached reload is only
    // for an ordinary list.
    if (onlineSearch() && !m_state.loadedQuery.isEmpty())
        co_return;
    co_await load(LoadFlags{.useCache = true});
}

void HomeCatalogColumn::chooseCatalogView()
{
    fireAndForgetHere(pickCatalogView());
}

QCoro::Task<> HomeCatalogColumn::pickCatalogView()
{
    if (!alive())
        co_return;
    QPointer<HomeCatalogColumn> self(this);
    // The leading `::` is needed because the member function of the same name would otherwise be
    // found first.
    const std::optional<CatalogView> view = co_await ::chooseCatalogView(m_store->catalogView());
    if (!view || !self || !alive())
        co_return;
    // The list is not sorted here. The view is read from the store in visibleInputs(), so the next
    // updateVisible() sees the difference and rebuilds the rows.
    co_await saveUserChange(this, m_store->setCatalogView(*view));
    if (self && alive())
        Q_EMIT scrollToTopRequested();
}
