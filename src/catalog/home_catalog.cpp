/*
 * Turns the sources, the category, the search text and the loaded dramas into what the home
 * catalogue shows. The free functions work only from their arguments: they pick the source group,
 * lay out its categories, filter and sort the loaded list, and word the hints and the no-match
 * panel. The model at the end holds the resulting rows for the grid, with one badge string per
 * drama at the same position. It compares a new list with the old one and announces as little as
 * it can, so that unchanged rows stay put.
 */
#include "catalog/home_catalog.h"

#include "catalog/catalog_browser.h"
#include "data/catalog/catalog_sort.h"
#include "ui/list_diff.h"
#include "ui/widgets.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace HomeCatalog {

namespace {

constexpr qreal kTelevisionPadding = 36;
constexpr qreal kTelevisionCell = 150;
constexpr qreal kTelevisionSpacing = 14;
constexpr int kTelevisionMaxColumns = 8;

} // namespace

// A viewport 200 high gives 300 and is raised to 320, one of 400 gives 600, and one of 800 gives
// 1200 and is held to 900.
qreal scrollThreshold(qreal viewportHeight)
{
    return std::clamp(1.5 * viewportHeight, 320.0, 900.0);
}

// With five categories, -300 from index 1 goes to 2, while the same swipe from index 4 would reach
// 5 and gives nothing. From -1 a swipe to the left lands on 0, and one to the right would give -2
// and is dropped by the range check. A speed of exactly 240 still counts.
std::optional<int> swipeTarget(double velocity, int index, int count)
{
    // The finite check must stay: NaN compares false with everything, so it would pass the speed
    // test and be taken for a swipe to the left.
    if (!std::isfinite(velocity) || std::abs(velocity) < kSwipeVelocity)
        return std::nullopt;
    const int target = velocity >= 0 ? index - 1 : index + 1;
    if (target < 0 || target >= count)
        return std::nullopt;
    return target;
}

// For a width of 1000, floor(964 / 150) gives 6 columns. The five gaps between them take 70 of the
// 964, each column gets 149, and the tile is 135 wide once its own 14 is taken off. The row extent
// follows from that tile width, so it has to be worked out last.
TelevisionGrid televisionGrid(qreal width, qreal textScale)
{
    TelevisionGrid grid;
    grid.columns = std::clamp(static_cast<int>(std::floor((width - kTelevisionPadding) / kTelevisionCell)), 1,
                              kTelevisionMaxColumns);
    grid.tileWidth = (width - kTelevisionPadding - kTelevisionSpacing * (grid.columns - 1)) / grid.columns
                     - kTelevisionSpacing;
    grid.rowExtent = DramaTileMetrics::extentFor(grid.tileWidth, true, textScale) + kTelevisionSpacing;
    return grid;
}

QList<SourceGroup> sourceGroups(const QList<SourceSite> &visible)
{
    QList<SourceGroup> groups = SourceGroup::fromSources(visible);
    // A single group already covers every source, so the entry for all of them would only repeat
    // it.
    if (groups.size() > 1)
        groups.prepend(SourceGroup{kAllGroupId, QStringLiteral("全部站源"), visible});
    return groups;
}

SourceGroup group(const QList<SourceGroup> &groups, const SourceSite &source, bool allSources)
{
    const QString wanted = allSources ? kAllGroupId : SourceSite::groupKeyOf(source.id);
    for (const SourceGroup &candidate : groups)
        if (candidate.id == wanted)
            return candidate;
    // Reached when the list does not contain the wanted group, for instance because the source is
    // no longer among the visible ones. Callers therefore get a group with one site rather than an
    // empty one.
    return SourceGroup{SourceSite::groupKeyOf(source.id), source.groupName(), {source}};
}

QList<CatalogCategory> displayCategories(const QString &groupId, const QList<CatalogCategory> &categories)
{
    // The first entry has the empty id, which stands for no category filter. Entries with an empty
    // id from the engine are skipped below, so that this one is not listed twice.
    QList<CatalogCategory> result{CatalogCategory{QString(), QStringLiteral("全部"), false}};
    if (groupId == u"hongguo")
        result.append(CatalogCategory{kRecommendationsId, QStringLiteral("推荐"), false});
    for (const CatalogCategory &category : categories)
        if (!category.id.isEmpty())
            result.append(category);
    return result;
}

// Drops dramas in one pass and sorts what is left, so the order of `items` matters only as far as
// the chosen sort keeps it. `allows` is asked for each drama by its own source, since a list may
// mix several sources.
QList<Drama> visible(const QList<Drama> &items, const VisibleInputs &inputs,
                     const std::function<bool(const QString &)> &allows)
{
    // Only ids with the local prefix are filtered here: "local:A" keeps the dramas whose category
    // name is "A". With any other id the category has no effect on this pass.
    const bool local = inputs.category.startsWith(kLocalPrefix);
    const QString localName = local ? inputs.category.mid(kLocalPrefix.size()) : QString();
    // When the engine can search online, the text is not applied to the loaded list, since that
    // could remove results the engine matched in its own way.
    const bool narrowByText = !inputs.onlineSearch && !inputs.query.isEmpty();
    const DramaQuery query(narrowByText ? inputs.query : QString());
    QList<Drama> kept;
    kept.reserve(items.size());
    for (const Drama &drama : items) {
        if (!allows(drama.source))
            continue;
        if (local && categoryName(drama.category) != localName)
            continue;
        if (inputs.hideVip && drama.source == u"huangdou" && drama.vip == Drama::Vip::Yes)
            continue;
        if (!matchesDramaQuery(drama, query))
            continue;
        kept.append(drama);
    }
    return sortCatalog(kept, inputs.view.sort, inputs.view.release);
}

QString noMatchMessage(bool hideVip, qsizetype visibleSources)
{
    if (hideVip)
        return QStringLiteral("可以换个搜索词，或显示 VIP 内容。");
    if (visibleSources <= 1)
        return QStringLiteral("可以换个搜索词，或刷新后重试。");
    return QStringLiteral("可以换个搜索词或切换站源。");
}

// Without an online search, or with a blank text, another page may still hold something that
// matches, so having more is enough. With a searched text at least one site of the group must be
// able to page its search results.
bool noMatchOffersMore(bool hasMore, bool loadingMore, bool onlineSearch, const QString &searchText,
                       const SourceGroup &group)
{
    if (!hasMore || loadingMore)
        return false;
    if (!onlineSearch || searchText.trimmed().isEmpty())
        return true;
    return std::any_of(group.sites.cbegin(), group.sites.cend(), [](const SourceSite &site) { return site.pagedSearch(); });
}

// If only some sites of the group search online, their names are joined and the local library is
// added, because the other sites are covered only by what is already loaded. If all of them do,
// the names stand alone.
QString searchHint(const SourceGroup &group)
{
    QStringList online;
    for (const SourceSite &site : group.sites)
        if (site.onlineSearch())
            online.append(site.name);
    if (online.isEmpty())
        return QStringLiteral("筛选本机已更新剧库");
    const QString names = QStringLiteral("搜索") + online.join(u'、');
    return online.size() == group.sites.size() ? names : names + QStringLiteral("及本机剧库");
}

QString televisionSearchTitle(const SourceGroup &group)
{
    if (group.id == kAllGroupId)
        return QStringLiteral("搜索已开放站源");
    const bool online =
        std::any_of(group.sites.cbegin(), group.sites.cend(), [](const SourceSite &site) { return site.onlineSearch(); });
    return online ? QStringLiteral("搜索") + group.name + QStringLiteral("短剧") : QStringLiteral("筛选当前已加载短剧");
}

} // namespace HomeCatalog

// The QML engine takes ownership of the object returned here.
HomeMetrics *HomeMetrics::create(QQmlEngine *, QJSEngine *)
{
    return new HomeMetrics;
}

QVariantMap HomeMetrics::televisionGrid(qreal width)
{
    const HomeCatalog::TelevisionGrid grid = HomeCatalog::televisionGrid(width);
    return {{QStringLiteral("columns"), grid.columns},
            {QStringLiteral("tileWidth"), grid.tileWidth},
            {QStringLiteral("rowExtent"), grid.rowExtent}};
}

HomeCatalogModel::HomeCatalogModel(QObject *parent) : QAbstractListModel(parent) {}

// A flat list has no children, so any valid parent must report zero rows.
int HomeCatalogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_dramas.size());
}

QVariant HomeCatalogModel::data(const QModelIndex &index, int role) const
{
    // Rejects a foreign or out-of-range index before the `at()` calls below, which require a valid
    // row.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const qsizetype row = index.row();
    switch (role) {
    case DramaRole:
        return QVariant::fromValue(m_dramas.at(row));
    case KeyRole:
        return m_dramas.at(row).id;
    case BadgeRole:
        return m_badges.at(row);
    default:
        return {};
    }
}

QHash<int, QByteArray> HomeCatalogModel::roleNames() const
{
    return {{DramaRole, "drama"}, {KeyRole, "key"}, {BadgeRole, "badge"}};
}

// Chooses between a reset and an update in place. Going from [a, b] to [a, b, c] keeps both rows
// and inserts row 2, whereas [b, a] or [a] resets the model. Both lists must change together on
// either path, because data() reads the badge by the drama's row.
void HomeCatalogModel::setDramas(const QList<Drama> &dramas, const std::function<QString(const Drama &)> &badgeOf)
{
    const qsizetype old = m_dramas.size();
    const qsizetype common = std::min(old, dramas.size());
    bool samePrefix = true;
    for (qsizetype i = 0; i < common && samePrefix; ++i)
        samePrefix = m_dramas.at(i).id == dramas.at(i).id;
    if (!samePrefix || dramas.size() < old) {
        beginResetModel();
        m_dramas = dramas;
        m_badges.clear();
        for (const Drama &drama : m_dramas)
            m_badges.append(badgeOf(drama));
        endResetModel();
        return;
    }
    // The same dramas in the same order, some maybe added at the end: records and badges change in place (one
    // span announces them), the new ones come in one run.
    QStringList badges;
    badges.reserve(dramas.size());
    for (const Drama &drama : dramas)
        badges.append(badgeOf(drama));
    // The steps are computed against the old rows, so this has to happen before anything is
    // applied to `m_dramas` or `m_badges`.
    const QList<ListDiff::Step> steps = ListDiff::stepsByIndex(
        old, dramas.size(), [this](qsizetype i) -> const QString & { return m_dramas.at(i).id; },
        [&dramas](qsizetype j) -> const QString & { return dramas.at(j).id; },
        [&](qsizetype i, qsizetype j) { return m_dramas.at(i) == dramas.at(j) && m_badges.at(i) == badges.at(j); },
        ListDiff::Hint::KeptOrder);
    int firstChanged = -1;
    int lastChanged = -1;
    // One signal covers everything from the first to the last changed row: changes at rows 1 and 4
    // are announced as 1 to 4. Clearing `firstChanged` keeps the call after the loop from
    // announcing the same span again.
    const auto announceChanges = [&] {
        if (firstChanged >= 0)
            Q_EMIT dataChanged(index(firstChanged), index(lastChanged));
        firstChanged = -1;
    };
    for (const ListDiff::Step &step : steps) {
        if (step.kind == ListDiff::Kind::Change) {
            ListDiff::apply(m_dramas, step, dramas);
            ListDiff::apply(m_badges, step, badges);
            if (firstChanged < 0)
                firstChanged = step.first;
            lastChanged = step.last;
            continue;
        }
        // Rows only come after the ones kept.
        Q_ASSERT(step.kind == ListDiff::Kind::Insert);
        announceChanges();
        beginInsertRows({}, step.first, step.last);
        ListDiff::apply(m_dramas, step, dramas);
        ListDiff::apply(m_badges, step, badges);
        endInsertRows();
    }
    announceChanges();
}

// Compares before writing, so a call that finds nothing new emits no signal. Only the badge role
// is named, which tells the view that the drama itself is unchanged.
void HomeCatalogModel::refreshBadges(const std::function<QString(const Drama &)> &badgeOf)
{
    for (qsizetype i = 0; i < m_dramas.size(); ++i) {
        QString badge = badgeOf(m_dramas.at(i));
        if (badge == m_badges.at(i))
            continue;
        m_badges[i] = std::move(badge);
        const QModelIndex changed = index(static_cast<int>(i));
        Q_EMIT dataChanged(changed, changed, {BadgeRole});
    }
}
