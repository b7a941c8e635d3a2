/*
 * Answers questions about sources from two lists: a fixed table of known sites and a list of
 * enabled ids that can be swapped while the program runs. Visible sites come from walking the
 * enabled ids, filtering them by the primary ids unless unlocked, and fetching each record from
 * the table by id; such a list can then be folded into groups by key. The enabled list is one
 * object shared by the whole process and has no lock, so a swap must not overlap a read on another
 * thread.
 */
#include "core/source_site.h"

#include "core/source_availability.h"

namespace {

// Built on the first call, so it is ready even for a static initialiser elsewhere. The reference
// is mutable because replace() swaps the list itself.
QStringList &enabledIds()
{
    static QStringList ids{QStringLiteral("hongguo")};
    return ids;
}

} // namespace

const QList<SourceSite> &SourceSite::known()
{
    // The first entry doubles as the fallback of byId(), so "hongguo" has to stay at the front.
    static const QList<SourceSite> sites{
        {QStringLiteral("hongguo"), QStringLiteral("红果"), QStringLiteral("短剧 · 漫剧 · AI 剧")},
        {QStringLiteral("hanxiaoquan"), QStringLiteral("韩小圈"), QStringLiteral("韩剧 · 韩国电影 · 综艺动漫")},
        {QStringLiteral("guipian"), QStringLiteral("鬼片"), QStringLiteral("鬼片 · 电视剧 · 动漫")},
        {QStringLiteral("sorani"), QStringLiteral("青空"), QStringLiteral("番剧 · 剧场动画 · 特摄")},
        {QStringLiteral("huangdou"), QStringLiteral("黄豆"), QStringLiteral("精选短剧")},
        {QStringLiteral("huangju"), QStringLiteral("剧果"), QStringLiteral("热门 · 最新 · 分类短剧")},
        {QStringLiteral("yeguo"), QStringLiteral("野果"), QStringLiteral("分类短剧 · 在线搜索")},
        {QStringLiteral("dsd"), QStringLiteral("帝果"), QStringLiteral("分类视频 · 在线搜索")},
        {QStringLiteral("huangguo-video"), QStringLiteral("黄果视频"), QStringLiteral("视频剧集")},
        {QStringLiteral("huangguoai"), QStringLiteral("黄果 AI"), QStringLiteral("AI 短剧")},
        {QStringLiteral("cloudfront"), QStringLiteral("黄果旧版"), QStringLiteral("旧 API 剧库")},
    };
    return sites;
}

const QStringList &SourceSite::primaryIds()
{
    static const QStringList ids{QStringLiteral("hongguo"), QStringLiteral("hanxiaoquan"), QStringLiteral("guipian"),
                                 QStringLiteral("sorani")};
    return ids;
}

const QStringList &SourceSite::availableIds()
{
    // A live reference: after replace() it shows the new list, so a caller that needs the old ids
    // must copy them.
    return enabledIds();
}

QStringList source_availability::replace(QStringList ids)
{
    // After the swap the parameter holds the former list. Passing the returned list to a second
    // replace() therefore restores the earlier state.
    std::swap(enabledIds(), ids);
    return ids;
}

bool SourceSite::isKnown(const QString &id)
{
    return std::any_of(known().begin(), known().end(), [&](const SourceSite &site) { return site.id == id; });
}

bool SourceSite::isPrimary(const QString &id)
{
    return primaryIds().contains(id);
}

bool SourceSite::isAvailable(const QString &id)
{
    return availableIds().contains(id);
}

QList<SourceSite> SourceSite::visibleValues(bool unlocked)
{
    QList<SourceSite> result;
    // The result follows the order of the enabled ids, not of the table. With the initial list
    // both values of `unlocked` give just "hongguo", since it is primary.
    for (const QString &id : availableIds()) {
        if (unlocked || isPrimary(id))
            result.append(byId(id));
    }
    return result;
}

SourceSite SourceSite::byId(const QString &id)
{
    for (const SourceSite &site : known()) {
        if (site.id == id)
            return site;
    }
    // The table is never empty, so front() is valid here.
    return known().front();
}

QString SourceSite::groupKeyOf(const QString &id)
{
    if (id == QLatin1String("huangguo-video") || id == QLatin1String("huangguoai") || id == QLatin1String("cloudfront"))
        return QStringLiteral("huangguo");
    return id;
}

QString SourceSite::groupKey() const
{
    return groupKeyOf(id);
}

QString SourceSite::groupName() const
{
    // Goes by the key, so "huangguoai" is shown as 黄果 while "sorani" keeps its own name.
    return groupKey() == QLatin1String("huangguo") ? QStringLiteral("黄果") : name;
}

bool SourceSite::pagedSearch() const
{
    static const QStringList paged{QStringLiteral("huangju"), QStringLiteral("yeguo"), QStringLiteral("dsd"),
                                   QStringLiteral("sorani"), QStringLiteral("guipian"), QStringLiteral("hanxiaoquan")};
    return paged.contains(id);
}

const QString &SourceSite::primaryId()
{
    static const QString id = QStringLiteral("hongguo");
    return id;
}

bool SourceSite::onlineSearch() const
{
    // The primary source is missing from the paged list and is tested apart: "hongguo" searches
    // online without pages, "huangdou" does neither.
    return id == primaryId() || pagedSearch();
}

QList<SourceGroup> SourceGroup::fromSources(const QList<SourceSite> &sites)
{
    QList<SourceGroup> groups;
    for (const SourceSite &site : sites) {
        const QString key = site.groupKey();
        // A linear search keeps the groups in first-seen order. The sites "huangguoai", "sorani",
        // "cloudfront" give two groups: "huangguo" with two sites, then "sorani".
        auto it = std::find_if(groups.begin(), groups.end(), [&](const SourceGroup &g) { return g.id == key; });
        if (it == groups.end())
            groups.append(SourceGroup{key, site.groupName(), {site}});
        else
            it->sites.append(site);
    }
    return groups;
}
