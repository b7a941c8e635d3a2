/*
 * Builds one catalogue page out of the pages of several sources. A load picks a session by group,
 * category and query, turns the group into a plan of source and category ids, fills the session's
 * per-source entries from the cache and then the network, and merges those entries into a page. A
 * session outlives its load, which is how a later call can continue the paging. Starting or
 * cancelling a load supersedes the running passes, so steps must check for staleness after a wait
 * before they write. Dramas and native categories learned on the way feed the category list.
 */
#include "catalog/catalog_browser.h"

#include "core/failures.h"

#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <set>
#include <vector>

namespace {

const QString &cancelledText()
{
    static const QString text = QStringLiteral("已取消加载");
    return text;
}

// One of the pool's two workers: takes the next index until the shared counter passes the end.
QCoro::Task<> poolWorker(QPointer<QObject> owner, qsizetype count, std::shared_ptr<qsizetype> next,
                         std::function<QCoro::Task<>(qsizetype)> action)
{
    while (owner && *next < count) {
        // The index is taken before the wait, so the other worker, resuming meanwhile, gets a
        // different one.
        const qsizetype index = (*next)++;
        co_await action(index);
    }
}

// The maps below hold pointers into lists that outlive them: a drama record is copied once, into the result.
QList<Drama> valuesOf(const OrderedMap<const Drama *> &map)
{
    QList<Drama> values;
    values.reserve(map.size());
    for (const auto &entry : map)
        values.append(*entry.second);
    return values;
}

} // namespace

QString categoryName(const QString &name)
{
    static const QHash<QString, QString> table{
        {QStringLiteral("AI成人短剧"), QStringLiteral("AI 短剧")},
        {QStringLiteral("AI短剧"), QStringLiteral("AI 短剧")},
        {QStringLiteral("AI成人漫剧"), QStringLiteral("AI 漫剧")},
        {QStringLiteral("AI漫剧"), QStringLiteral("AI 漫剧")},
        {QStringLiteral("AI换脸"), QStringLiteral("AI 换脸")},
        {QStringLiteral("AI魔改"), QStringLiteral("AI 魔改")},
        {QStringLiteral("AI剧"), QStringLiteral("AI 剧")},
        {QString(), QStringLiteral("未分类")},
    };
    const QString trimmed = name.trimmed();
    // Most names have no inner space: they are looked up as they are, without a copy.
    QString compact = trimmed;
    // The space-free form serves as the lookup key alone. "AI  短剧" becomes "AI短剧" and maps to "AI
    // 短剧", while an unlisted "Sci Fi" comes back as "Sci Fi", not "SciFi".
    if (std::any_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c.isSpace(); })) {
        compact.clear();
        for (const QChar c : trimmed) {
            if (!c.isSpace())
                compact.append(c);
        }
    }
    const auto found = table.constFind(compact);
    return found == table.cend() ? trimmed : *found;
}

// What one load's steps share: the guard of this pass of their session, and the warnings of this load.
struct CatalogBrowser::Pass {
    QPointer<CatalogBrowser> engine;
    std::shared_ptr<Session> session;
    // Goes stale when bumpSessions() supersedes the session's passes, which both a new load and
    // cancel() do.
    StaleStepGuard step;
    Plan plan;
    CatalogLoad options;
    // Source id -> text, in the order the sources first stored one.
    OrderedMap<QString> warnings;

    [[nodiscard]] bool stale() const { return !step.holds(); }
};

CatalogBrowser::CatalogBrowser(std::unique_ptr<CatalogReader> reader, QObject *parent)
    : QObject(parent), m_reader(std::move(reader))
{
}

CatalogBrowser::CatalogBrowser(AppRepository *repository, QObject *parent)
    : CatalogBrowser(std::make_unique<RepositoryCatalogReader>(repository), parent)
{
}

CatalogBrowser::~CatalogBrowser() = default;

// Choices and sessions.

QList<CatalogBrowser::Choice> CatalogBrowser::choices(const SourceGroup &group) const
{
    // Native categories are joined by display name: if source A lists "AI短剧" as 3 and B lists "AI
    // 短剧" as 7, one choice "category:AI 短剧" results with sources {A: 3, B: 7}. Its place is that
    // of the first source naming it.
    QList<Choice> result;
    // Holds positions rather than pointers, since appending to the result may move its elements.
    QHash<QString, qsizetype> byName;
    for (const SourceSite &site : group.sites) {
        const auto native = m_nativeCategories.constFind(site.id);
        if (native == m_nativeCategories.cend())
            continue;
        for (const CatalogCategory &category : *native) {
            if (category.id.isEmpty())
                continue;
            const QString name = categoryName(category.name);
            auto at = byName.constFind(name);
            if (at == byName.cend()) {
                at = byName.insert(name, result.size());
                result.append(Choice{CatalogCategory{QStringLiteral("category:") + name, name, false}, {}});
            }
            // If one source has two categories with the same display name, the later id replaces
            // the earlier.
            result[*at].sources.insert(site.id, category.id);
        }
    }
    // Categories seen on remembered dramas but listed by no source natively become local choices.
    // The set removes duplicates and gives them a sorted order after the native ones.
    std::set<QString> local;
    for (const SourceSite &site : group.sites) {
        const auto remembered = m_remembered.constFind(site.id);
        if (remembered == m_remembered.cend())
            continue;
        for (const auto &entry : *remembered)
            local.insert(categoryName(entry.second.category));
    }
    for (const QString &name : local) {
        if (!byName.contains(name))
            result.append(Choice{CatalogCategory::localNamed(name), {}});
    }
    return result;
}

// Looks the id up in a freshly built list, so an id whose category is not known yet gives nothing.
// load() and snapshot() then treat the request as "all".
std::optional<CatalogBrowser::Choice> CatalogBrowser::choice(const SourceGroup &group, const QString &id) const
{
    if (id.isEmpty())
        return std::nullopt;
    for (Choice &candidate : choices(group)) {
        if (candidate.category.id == id)
            return std::move(candidate);
    }
    return std::nullopt;
}

QList<CatalogCategory> CatalogBrowser::categories(const SourceGroup &group) const
{
    QList<CatalogCategory> result{CatalogCategory{QString(), QStringLiteral("全部"), false}};
    for (const Choice &candidate : choices(group))
        result.append(candidate.category);
    return result;
}

// Without a choice, or with a local one that no source knows by id, the whole group is asked with
// an empty category. A native choice leaves out the sources that do not list it: with {A: 3, B: 7}
// in a group A, B, C, the plan is (A, 3), (B, 7).
CatalogBrowser::Plan CatalogBrowser::planFor(const SourceGroup &group, const std::optional<Choice> &choice)
{
    Plan plan;
    for (const SourceSite &site : group.sites) {
        if (!choice || choice->category.local) {
            plan.append({site.id, QString()});
        } else if (const auto own = choice->sources.constFind(site.id); own != choice->sources.cend()) {
            plan.append({site.id, *own});
        }
    }
    return plan;
}

QString CatalogBrowser::sessionKey(const SourceGroup &group, const std::optional<Choice> &choice,
                                   const QString &query)
{
    QStringList ids;
    for (const SourceSite &site : group.sites)
        ids.append(site.id);
    // A local category shares the session of "all" because its plan is the same. A search drops
    // the category. Sources a and b with "category:X" and no query give "a,b|category:X|", so the
    // order of the sites is part of the key.
    const QString category = query.isEmpty() && choice && !choice->category.local ? choice->category.id : QString();
    return ids.join(u',') + u'|' + category + u'|' + query;
}

void CatalogBrowser::bumpSessions()
{
    // Entries and their paging stay. Steps still waiting on the reader find their pass stale and
    // drop what they receive.
    for (const std::shared_ptr<Session> &session : std::as_const(m_sessions))
        session->passes.supersede();
}

void CatalogBrowser::remember(const QString &sourceId, const QList<Drama> &dramas)
{
    OrderedMap<Drama> &remembered = m_remembered[sourceId];
    for (const Drama &drama : dramas) {
        // The outer key must equal the record's own source, because updateDramas() finds the map
        // through it.
        if (drama.source != sourceId)
            continue;
        if (const Drama *old = remembered.find(drama.id))
            remembered.insert(drama.id, old->merge(drama));
        else
            remembered.insert(drama.id, drama);
    }
}

// The merged page.

CatalogPage CatalogBrowser::buildSnapshot(const SourceGroup &group, const Session &session, const Plan &plan,
                                          const std::optional<Choice> &choice,
                                          const OrderedMap<QString> &warnings) const
{
    // Stands in for a planned source without an entry: no items, not fresh, and with more to load.
    static const Entry kUnloaded;
    std::vector<const Entry *> entries;
    entries.reserve(std::size_t(plan.size()));
    qsizetype longest = 0;
    qsizetype total = 0;
    for (const auto &[source, category] : plan) {
        const auto found = session.entries.constFind(source);
        const Entry *entry = found == session.entries.cend() ? &kUnloaded : found->get();
        entries.push_back(entry);
        longest = std::max(longest, entry->items.size());
        total += entry->items.size();
    }

    OrderedMap<const Drama *> merged;
    merged.reserve(total);
    // Takes the sources in turn so that none fills the top of the page: [a1, a2, a3] and [b1, b2]
    // give a1, b1, a2, b2, a3. An id carried by two sources leaves one item.
    for (qsizetype i = 0; i < longest; ++i) {
        for (const Entry *entry : entries) {
            if (i < entry->items.size()) {
                const Drama &drama = entry->items.at(i);
                merged.insert(drama.id, &drama);
            }
        }
    }
    // A chosen category is topped up with remembered dramas, placed after the loaded ones. For a
    // native choice the display name must match, and even a source outside the plan may
    // contribute. For a local choice nothing is filtered here: all remembered dramas of the group
    // join.
    if (choice) {
        for (const SourceSite &site : group.sites) {
            const auto remembered = m_remembered.constFind(site.id);
            if (remembered == m_remembered.cend())
                continue;
            for (const auto &[id, drama] : *remembered) {
                // The record just loaded takes precedence over the remembered one.
                if (merged.contains(id))
                    continue;
                if (choice->category.local || categoryName(drama.category) == choice->category.name)
                    merged.insert(id, &drama);
            }
        }
    }

    CatalogPage page;
    page.items = valuesOf(merged);
    page.hasMore = std::any_of(entries.begin(), entries.end(), [](const Entry *entry) { return entry->hasMore; });
    // True for an empty plan as well, which is why load() also checks for items before it accepts
    // a page as fresh.
    page.fresh = std::all_of(entries.begin(), entries.end(), [](const Entry *entry) { return entry->fresh; });
    page.page = 1;
    for (const Entry *entry : entries)
        page.page = std::max(page.page, entry->page);
    QStringList texts;
    // Sources that failed with the same text show it once.
    for (const auto &[source, text] : warnings) {
        if (!texts.contains(text))
            texts.append(text);
    }
    page.warning = texts.join(QStringLiteral("；"));
    return page;
}

CatalogPage CatalogBrowser::snapshot(const SourceGroup &group, const QString &category, const QString &query) const
{
    const std::optional<Choice> chosen = query.isEmpty() ? choice(group, category) : std::nullopt;
    const auto session = m_sessions.constFind(sessionKey(group, chosen, query));
    // A missing session is read as an empty one instead of being created, so a snapshot leaves the
    // engine unchanged.
    static const Session kEmpty;
    return buildSnapshot(group, session == m_sessions.cend() ? kEmpty : **session, planFor(group, chosen), chosen, {});
}

// Loading.

QCoro::Task<> CatalogBrowser::each(QPointer<QObject> owner, qsizetype count,
                                   std::function<QCoro::Task<>(qsizetype)> action)
{
    // QCoro tasks start when called, so the first loop already runs both workers up to their first
    // wait and the second loop merely awaits their ends. With five indices the workers take 0 and
    // 1, and whichever finishes first takes 2. The steps passed in catch the reader's failures
    // themselves, so one failing source does not stop the rest.
    const auto next = std::make_shared<qsizetype>(0);
    std::vector<QCoro::Task<>> workers;
    for (qsizetype i = 0; i < std::min<qsizetype>(2, count); ++i)
        workers.push_back(poolWorker(owner, count, next, action));
    for (QCoro::Task<> &worker : workers)
        co_await std::move(worker);
}

QCoro::Task<CatalogPage> CatalogBrowser::load(SourceGroup group, CatalogLoad options)
{
    // Checked before anything is superseded, so a contradictory request leaves a running load
    // undisturbed.
    if (options.cacheOnly && (options.more || options.force || !options.query.trimmed().isEmpty()))
        throw AppFailure(QStringLiteral("缓存读取不能同时请求搜索或续页"));
    // The guard is taken before the wait so that a cancel() arriving during it ends this load
    // below. Old steps are made stale first and their reads cancelled second, so that a read
    // returning at this point cannot write.
    const StaleStepGuard current = StaleStepGuard::begin(this, m_loads);
    bumpSessions();
    const QPointer<CatalogBrowser> self(this);
    co_await m_reader->cancelCatalog();
    if (!current.holds())
        throw AppFailure(cancelledText());

    // Resolved after the wait, so categories learned in the meantime count.
    const std::optional<Choice> chosen = options.query.isEmpty() ? choice(group, options.category) : std::nullopt;
    const auto pass = std::make_shared<Pass>();
    pass->engine = self;
    pass->plan = planFor(group, chosen);
    pass->options = std::move(options);
    // This reference into the hash is valid until the next insertion. It is copied into the pass
    // before any further wait.
    std::shared_ptr<Session> &slot = m_sessions[sessionKey(group, chosen, pass->options.query)];
    if (!slot)
        slot = std::make_shared<Session>();
    pass->session = slot;
    // The session outlives the guard: the pass holds it.
    pass->step = StaleStepGuard::begin(self.data(), pass->session->passes);
    // Existing entries are kept, since "more" continues from their paging. The steps rely on this
    // loop: they use their entry without a null check.
    for (const auto &[source, category] : std::as_const(pass->plan)) {
        if (!pass->session->entries.contains(source))
            pass->session->entries.insert(source, std::make_shared<Entry>());
    }

    const bool cachedPass = (pass->options.useCache || pass->options.cacheOnly) && !pass->options.force
                            && !pass->options.more && pass->options.query.isEmpty();
    if (cachedPass) {
        // This lambda is no coroutine itself. The step it calls takes its arguments by value, so
        // they stay alive across that step's waits.
        const std::function<QCoro::Task<>(qsizetype)> step = [this, pass](qsizetype i) {
            return cachedStep(pass, pass->plan.at(i).first, pass->plan.at(i).second);
        };
        co_await each(QPointer<QObject>(self.data()), pass->plan.size(), step);
        if (!self)
            throw AppFailure(cancelledText());
        CatalogPage page = buildSnapshot(group, *pass->session, pass->plan, chosen, pass->warnings);
        // A superseded pass returns what the session holds, without calling onCached or going to
        // the network.
        if (pass->stale())
            co_return page;
        if (!page.items.isEmpty() && pass->options.onCached) {
            pass->options.onCached(page);
            // The callback is the caller's code and may have destroyed the engine.
            if (!self)
                throw AppFailure(cancelledText());
        }
        // One source that is not fresh is enough to go on. With A fresh and B not, the network
        // pass runs, and networkStep() returns early for A when useCache is set.
        if (pass->options.cacheOnly || (page.fresh && !page.items.isEmpty()))
            co_return page;
    }

    const std::function<QCoro::Task<>(qsizetype)> step = [this, pass](qsizetype i) {
        return networkStep(pass, pass->plan.at(i).first, pass->plan.at(i).second);
    };
    co_await each(QPointer<QObject>(self.data()), pass->plan.size(), step);
    if (!self)
        throw AppFailure(cancelledText());
    CatalogPage page = buildSnapshot(group, *pass->session, pass->plan, chosen, pass->warnings);
    // A partial failure gives the page with its warning. An empty page without warnings is a valid
    // answer; the load fails only when there is nothing to show and a source reported trouble.
    if (!page.items.isEmpty() || pass->warnings.isEmpty())
        co_return page;
    throw AppFailure(page.warning);
}

QCoro::Task<> CatalogBrowser::cachedStep(std::shared_ptr<Pass> pass, QString source, QString category)
{
    CatalogPage page;
    try {
        page = co_await m_reader->cached(source, category);
    } catch (...) {
        // Reported for a cache-only load alone; otherwise the network step follows and reports its
        // own outcome.
        if (!pass->stale() && pass->options.cacheOnly)
            pass->warnings.insert(source, failureText(std::current_exception()));
        co_return;
    }
    // An empty cached page leaves the entry's earlier items and paging in place.
    if (pass->stale() || page.items.isEmpty())
        co_return;
    const std::shared_ptr<Entry> entry = pass->session->entries.value(source);
    entry->items = page.items;
    entry->page = page.page;
    entry->nextPage = page.page + 1;
    // A page with a warning counts as incomplete: it stays not fresh, so the network step reads
    // the source again.
    entry->hasMore = page.hasMore || !page.warning.isEmpty();
    entry->fresh = page.fresh && page.warning.isEmpty();
    if (!page.warning.isEmpty())
        pass->warnings.insert(source, page.warning);
    remember(source, page.items);
}

QCoro::Task<> CatalogBrowser::networkStep(std::shared_ptr<Pass> pass, QString source, QString category)
{
    const bool more = pass->options.more;
    const bool force = pass->options.force;
    const QString query = pass->options.query;
    const std::shared_ptr<Entry> entry = pass->session->entries.value(source);
    if (more && !entry->hasMore)
        co_return;
    if (pass->options.useCache && !force && !more && entry->fresh)
        co_return;
    const qint64 requested = more ? entry->nextPage : 1;
    const bool searching = !query.isEmpty();
    const bool pagedSearch = SourceSite::byId(source).pagedSearch();

    CatalogPage page;
    try {
        page = co_await m_reader->catalog(source, category, force, requested, query);
    } catch (...) {
        if (pass->stale())
            co_return;
        // The items already held are kept and the same page is asked again: if page 4 fails, the
        // next "more" requests 4. A search on a source without paged search has nothing to
        // continue.
        entry->nextPage = requested;
        entry->hasMore = searching ? pagedSearch : true;
        entry->fresh = false;
        pass->warnings.insert(source, failureText(std::current_exception()));
        co_return;
    }
    if (pass->stale())
        co_return;

    // The pointers refer to the entry's current list and to the new page. valuesOf() copies the
    // records before the assignment below replaces that list.
    OrderedMap<const Drama *> items;
    items.reserve((more ? entry->items.size() : 0) + page.items.size());
    // Without "more" the new page replaces the old list instead of extending it.
    if (more) {
        for (const Drama &drama : std::as_const(entry->items))
            items.insert(drama.id, &drama);
    }
    for (const Drama &drama : std::as_const(page.items))
        items.insert(drama.id, &drama);
    entry->items = valuesOf(items);
    entry->page = page.page;
    // After page 3 comes 4, but if page 3 carried a warning it is requested again. Records
    // repeated by that are joined by id.
    entry->nextPage = page.warning.isEmpty() ? page.page + 1 : requested;
    entry->hasMore = searching && !pagedSearch ? false : page.hasMore || !page.warning.isEmpty();
    entry->fresh = page.fresh && page.warning.isEmpty();
    // Search hits are not remembered, as remembered dramas add local category names and fill
    // category pages.
    if (!searching)
        remember(source, page.items);
    // Also clears a warning the cached pass stored for this source.
    if (page.warning.isEmpty())
        pass->warnings.remove(source);
    else
        pass->warnings.insert(source, page.warning);
}

// Categories and updates.

QCoro::Task<std::optional<QString>> CatalogBrowser::loadCategories(SourceGroup group, bool cacheOnly, bool force)
{
    const QPointer<CatalogBrowser> self(this);
    const auto failures = std::make_shared<QStringList>();
    // The steps share one list of sites that their lambda keeps alive. No step guard is used here,
    // so a load started meanwhile does not discard what is learned.
    const auto sites = std::make_shared<const QList<SourceSite>>(std::move(group.sites));
    const std::function<QCoro::Task<>(qsizetype)> step = [this, self, failures, sites, cacheOnly, force](qsizetype i) {
        return categoriesStep(self, failures, cacheOnly, force, sites->at(i));
    };
    co_await each(QPointer<QObject>(self.data()), sites->size(), step);
    if (failures->isEmpty())
        co_return std::optional<QString>();
    co_return std::optional<QString>(QStringLiteral("部分分类暂未加载，点击重试"));
}

QCoro::Task<> CatalogBrowser::categoriesStep(QPointer<CatalogBrowser> self, std::shared_ptr<QStringList> failures,
                                             bool cacheOnly, bool force, SourceSite site)
{
    // A failed cache read is ignored: it supplies remembered dramas, while the categories are read
    // separately below.
    try {
        const CatalogPage page = co_await m_reader->cached(site.id, QString());
        if (self)
            remember(site.id, page.items);
    } catch (...) {
    }
    if (!self || cacheOnly)
        co_return;
    try {
        QList<CatalogCategory> list = co_await m_reader->categories(site.id, force);
        // Replaces the source's whole list. After a failure the previous list stays in use.
        if (self)
            m_nativeCategories.insert(site.id, std::move(list));
    } catch (...) {
        failures->append(site.groupName());
    }
}

void CatalogBrowser::updateDramas(const QList<Drama> &dramas)
{
    // If an id occurs twice in the input, the later record is used.
    QHash<QString, Drama> indexed;
    for (const Drama &drama : dramas)
        indexed.insert(drama.id, drama);
    if (indexed.isEmpty())
        return;
    for (const Drama &drama : std::as_const(indexed)) {
        const auto remembered = m_remembered.find(drama.source);
        if (remembered == m_remembered.end())
            continue;
        if (const Drama *stored = remembered->find(drama.id))
            remembered->insert(drama.id, stored->merge(drama));
    }
    // Lists of all sessions, searches included, are matched by drama id alone. Order and paging do
    // not change, and running passes are not superseded.
    for (const std::shared_ptr<Session> &session : std::as_const(m_sessions)) {
        for (const std::shared_ptr<Entry> &entry : std::as_const(session->entries)) {
            QList<Drama> items;
            items.reserve(entry->items.size());
            bool changed = false;
            for (const Drama &item : std::as_const(entry->items)) {
                const auto found = indexed.constFind(item.id);
                if (found == indexed.cend()) {
                    items.append(item);
                } else {
                    items.append(item.merge(*found));
                    changed = true;
                }
            }
            // Lists without a match are left as they are.
            if (changed)
                entry->items = std::move(items);
        }
    }
}

QCoro::Task<> CatalogBrowser::cancel()
{
    // Not a coroutine: the loads are superseded as soon as this is called, before the returned
    // task is awaited.
    m_loads.supersede();
    bumpSessions();
    return m_reader->cancelCatalog();
}
