#pragma once

#include "data/catalog/catalog_view.h"
#include "core/catalog_page.h"
#include "core/drama.h"
#include "core/source_site.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

// The home catalogue's rules that need no screen, each a plain function of what it is given.
namespace HomeCatalog {

inline constexpr qreal kWideWidth = 840;
inline constexpr qreal kRefreshActionWidth = 400;
inline constexpr double kSwipeVelocity = 240;
const QString kAllGroupId = QStringLiteral("all");
const QString kRecommendationsId = QStringLiteral("app:recommendations");
const QString kLocalPrefix = QStringLiteral("local:");

// How far from the end of the grid the next page is asked for: 1.5 viewports, held to 320..900.
[[nodiscard]] qreal scrollThreshold(qreal viewportHeight);
// The display category a horizontal swipe goes to from `index` (-1 when the shown one is not listed) among
// `count`; none below 240 px/s or past either end. A swipe to the right (positive) goes back.
[[nodiscard]] std::optional<int> swipeTarget(double velocity, int index, int count);

struct TelevisionGrid {
    int columns = 1;
    qreal tileWidth = 0;
    qreal rowExtent = 0;

    friend bool operator==(const TelevisionGrid &, const TelevisionGrid &) = default;
};
// The television grid across `width`: columns of 150 after 36 of padding (1..8), 14 apart.
[[nodiscard]] TelevisionGrid televisionGrid(qreal width, qreal textScale = 1);

// The groups the source switch offers: one per group key, with "全部站源" over every source first when there
// are several.
[[nodiscard]] QList<SourceGroup> sourceGroups(const QList<SourceSite> &visible);
// The group in use: "all" in all-sources mode, else the group of `source`; a group of `source` alone when the
// list has neither.
[[nodiscard]] SourceGroup group(const QList<SourceGroup> &groups, const SourceSite &source, bool allSources);
// "全部", "推荐" for the group "hongguo", then the engine's categories other than "全部".
[[nodiscard]] QList<CatalogCategory> displayCategories(const QString &groupId, const QList<CatalogCategory> &categories);

// What narrows and orders the loaded list.
struct VisibleInputs {
    QString category;
    bool hideVip = false;
    bool onlineSearch = false;
    // The search text, trimmed and lower-cased.
    QString query;
    CatalogView view;
    // The visible sources' ids joined with ",": tells when `allows` changed.
    QString sources;

    friend bool operator==(const VisibleInputs &, const VisibleInputs &) = default;
};
// The list shown: allowed sources only, a local category by name, huangdou's VIP dramas while hidden, the search
// text unless the engine searched online; then sorted by the view.
[[nodiscard]] QList<Drama> visible(const QList<Drama> &items, const VisibleInputs &inputs,
                                   const std::function<bool(const QString &)> &allows);

// The no-match panel's explanation.
[[nodiscard]] QString noMatchMessage(bool hideVip, qsizetype visibleSources);
// Whether the no-match panel offers "加载更多": not when an online search of sources without paged search has
// nothing more to give.
[[nodiscard]] bool noMatchOffersMore(bool hasMore, bool loadingMore, bool onlineSearch, const QString &searchText,
                                     const SourceGroup &group);

// The search field's hint: the sources a submitted text is searched on, and whether the loaded list is only
// narrowed instead.
[[nodiscard]] QString searchHint(const SourceGroup &group);
// The title of the television search dialog.
[[nodiscard]] QString televisionSearchTitle(const SourceGroup &group);

} // namespace HomeCatalog

class QQmlEngine;
class QJSEngine;

// The home catalogue's geometry for its view.
class HomeMetrics : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static HomeMetrics *create(QQmlEngine *, QJSEngine *);

    // "columns", "tileWidth" and "rowExtent" of the television grid across `width`.
    Q_INVOKABLE [[nodiscard]] static QVariantMap televisionGrid(qreal width);

private:
    HomeMetrics() = default;
};

// The dramas the grid shows, with each one's follow badge. A list that only grew at its end is appended, one
// with the same dramas in the same order is updated in place (the steps of `ListDiff`), any other is reset, and
// badges change row by row, so the grid keeps its place while the list or the library changes under it.
class HomeCatalogModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { DramaRole = Qt::UserRole + 1, KeyRole, BadgeRole };

    explicit HomeCatalogModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] const QList<Drama> &dramas() const { return m_dramas; }
    [[nodiscard]] const QStringList &badges() const { return m_badges; }
    // Shows `dramas`, their badges from `badgeOf`.
    void setDramas(const QList<Drama> &dramas, const std::function<QString(const Drama &)> &badgeOf);
    // Asks every badge again; rows whose badge changed are announced.
    void refreshBadges(const std::function<QString(const Drama &)> &badgeOf);

private:
    QList<Drama> m_dramas;
    QStringList m_badges;
};
