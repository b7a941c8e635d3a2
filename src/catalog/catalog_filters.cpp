/*
 * Backs the catalogue's sort and filter sheet, its category strip and its VIP switch. The sheet
 * edits a draft in which a chip's "value" goes back to the matching choose method, and an unknown
 * value changes nothing. The awaited answer reaches the caller as a new view or as nothing. The
 * strip helpers compute sizes and offsets, and the switch mirrors a store setting.
 */
#include "catalog/catalog_filters.h"

#include "core/async.h"
#include "store/local_store.h"
#include "ui/app_navigator.h"
#include "ui/dialogs.h"
#include "ui/next_frame.h"
#include "ui/widgets.h"

#include <QJSEngine>
#include <QQuickItem>

#include <algorithm>

namespace {

const QList<std::pair<QString, QString>> &releaseChips()
{
    static const QList<std::pair<QString, QString>> chips{{QString(), QStringLiteral("全部")},
                                                          {QStringLiteral("ongoing"), QStringLiteral("连载中")},
                                                          {QStringLiteral("finished"), QStringLiteral("已完结")},
                                                          {QStringLiteral("unknown"), QStringLiteral("状态未知")}};
    return chips;
}

QVariantMap chip(const QString &value, const QString &label)
{
    return {{QStringLiteral("value"), value}, {QStringLiteral("label"), label}};
}

} // namespace

QCoro::Task<std::optional<CatalogView>> chooseCatalogView(CatalogView view)
{
    Dialogs::CustomView request;
    request.view = PageNavigator::page(u"Kavelin/Catalog", u"CatalogViewSheet.qml");
    request.properties.insert(QStringLiteral("view"), QVariant::fromValue(view));
    request.sheet = true;
    const QVariant answer = co_await Dialogs::instance().showView(std::move(request));
    // Closing the sheet without applying yields some other type, so the type check alone separates
    // the two outcomes.
    if (answer.metaType() != QMetaType::fromType<CatalogView>())
        co_return std::nullopt;
    co_return answer.value<CatalogView>();
}

CatalogViewDraft::CatalogViewDraft(QObject *parent) : QObject(parent) {}

void CatalogViewDraft::setView(const QVariant &view)
{
    if (view.metaType() == QMetaType::fromType<CatalogView>())
        replace(view.value<CatalogView>());
}

QString CatalogViewDraft::sort() const
{
    return catalogSortName(m_view.sort);
}

QVariantList CatalogViewDraft::sorts()
{
    QVariantList list;
    for (const CatalogSort sort : kCatalogSorts)
        list.append(chip(catalogSortName(sort), catalogSortLabel(sort)));
    return list;
}

QVariantList CatalogViewDraft::releases()
{
    QVariantList list;
    for (const auto &[value, label] : releaseChips())
        list.append(chip(value, label));
    return list;
}

void CatalogViewDraft::chooseSort(const QString &name)
{
    if (const std::optional<CatalogSort> sort = catalogSortFromName(name))
        replace(m_view.copyWith(*sort));
}

void CatalogViewDraft::chooseRelease(const QString &release)
{
    // The empty first argument keeps the current sort.
    if (CatalogView::isRelease(release))
        replace(m_view.copyWith(std::nullopt, release));
}

void CatalogViewDraft::replace(const CatalogView &view)
{
    // Setting an equal view emits nothing, which keeps a binding that writes the view back from
    // looping.
    if (view == m_view)
        return;
    m_view = view;
    Q_EMIT changed();
}

qreal CatalogFilterMetrics::stripHeight(bool television, qreal textScale)
{
    if (television)
        return 64;
    // At scale 1 this is 42, raised to 52. At scale 2 it is 56.
    return std::max<qreal>(52, textScale * 14 + 28);
}

qreal CatalogFilterMetrics::chipOffset(qreal chipStart, qreal chipExtent, qreal viewExtent, qreal contentExtent,
                                       qreal alignment)
{
    // A chip at 300, 80 wide, in a 400 wide row gets 300 - 320 * 0.4 = 172. With 1000 of content
    // the limit is 600, so a last chip at 920 wants 792 and gets 600, and a first chip at 0 gets
    // 0. Content narrower than the row gives 0.
    const qreal wanted = chipStart - (viewExtent - chipExtent) * alignment;
    const qreal furthest = std::max<qreal>(0, contentExtent - viewExtent);
    return std::clamp<qreal>(wanted, 0, furthest);
}

CatalogStrip *CatalogStrip::create(QQmlEngine *, QJSEngine *)
{
    static CatalogStrip *strip = [] {
        auto *created = new CatalogStrip;
        // The QML engine would otherwise own the object and delete it, while the static pointer
        // goes on handing it out.
        QJSEngine::setObjectOwnership(created, QJSEngine::CppOwnership);
        return created;
    }();
    return strip;
}

void CatalogStrip::afterFrame(QQuickItem *item, QJSValue work)
{
    if (!item || !work.isCallable())
        return;
    // The call's result is dropped, so a script error in the callback is not reported here.
    NextFrame::after(item, item, [work]() mutable { (void)work.call(); });
}

HideVipSetting::HideVipSetting(QObject *parent) : QObject(parent) {}

void HideVipSetting::toggle()
{
    if (!m_store)
        return;
    // The hidden flag is not touched here; read() sets it from the store.
    fireAndForget(saveUserChange(this, m_store->setHideVip(!m_store->hideVip())));
}

void HideVipSetting::read()
{
    // Without a store the switch reads as not hidden.
    const bool hidden = m_store && m_store->hideVip();
    if (hidden == m_hidden)
        return;
    m_hidden = hidden;
    Q_EMIT hiddenChanged();
}
