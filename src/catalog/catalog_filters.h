#pragma once

#include "data/catalog/catalog_view.h"
#include "store/store_binding.h"

#include <QCoroTask>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QQmlEngine;
class QJSEngine;

// Opens the sheet "排序与筛选" on a copy of `view` and gives the copy when "应用" is pressed; nothing when the
// sheet was closed any other way, so the caller changes nothing.
QCoro::Task<std::optional<CatalogView>> chooseCatalogView(CatalogView view);

// The working copy of the sort and filter sheet: each chip replaces it with a changed copy. Its view creates it
// from the view it was given and answers with `view`.
class CatalogViewDraft : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // A CatalogView.
    Q_PROPERTY(QVariant view READ view WRITE setView NOTIFY changed)
    Q_PROPERTY(QString sort READ sort NOTIFY changed)
    Q_PROPERTY(QString release READ release NOTIFY changed)
    // Chips as maps of "value" and "label", in the order the sheet shows them.
    Q_PROPERTY(QVariantList sorts READ sorts CONSTANT)
    Q_PROPERTY(QVariantList releases READ releases CONSTANT)

public:
    explicit CatalogViewDraft(QObject *parent = nullptr);

    [[nodiscard]] QVariant view() const { return QVariant::fromValue(m_view); }
    // Anything but a CatalogView is ignored.
    void setView(const QVariant &view);
    [[nodiscard]] QString sort() const;
    [[nodiscard]] const QString &release() const { return m_view.release; }
    [[nodiscard]] static QVariantList sorts();
    [[nodiscard]] static QVariantList releases();

    Q_INVOKABLE void chooseSort(const QString &name);
    Q_INVOKABLE void chooseRelease(const QString &release);

Q_SIGNALS:
    void changed();

private:
    void replace(const CatalogView &view);

    CatalogView m_view;
};

// The category strip's geometry. `textScale` is the user's text scaling (1 on this platform).
namespace CatalogFilterMetrics {
inline constexpr qreal kChipAlignment = 0.4;
inline constexpr int kScrollDuration = 180;
// 64 in television mode; else 14 scaled plus 28, at least 52.
[[nodiscard]] qreal stripHeight(bool television, qreal textScale = 1);
// The content offset that shows the chip at `alignment` of the row (0 its start at the row's start, 1 its end at
// the row's end), held to what the row can scroll.
[[nodiscard]] qreal chipOffset(qreal chipStart, qreal chipExtent, qreal viewExtent, qreal contentExtent,
                               qreal alignment = kChipAlignment);
} // namespace CatalogFilterMetrics

// The strip's helpers for its view.
class CatalogStrip : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(int scrollDuration READ scrollDuration CONSTANT)

public:
    static CatalogStrip *create(QQmlEngine *, QJSEngine *);

    [[nodiscard]] static int scrollDuration() { return CatalogFilterMetrics::kScrollDuration; }
    Q_INVOKABLE [[nodiscard]] static qreal stripHeight(bool television)
    {
        return CatalogFilterMetrics::stripHeight(television);
    }
    Q_INVOKABLE [[nodiscard]] static qreal chipOffset(qreal chipStart, qreal chipExtent, qreal viewExtent,
                                                      qreal contentExtent)
    {
        return CatalogFilterMetrics::chipOffset(chipStart, chipExtent, viewExtent, contentExtent);
    }
    // Calls `work` after the next frame of the item's window, unless the item is gone by then.
    Q_INVOKABLE static void afterFrame(QQuickItem *item, QJSValue work);

private:
    CatalogStrip() = default;
};

// The home catalogue's VIP switch over the store's per-user "hideVip".
class HideVipSetting : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(LocalStore *store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(bool hidden READ hidden NOTIFY hiddenChanged)

public:
    explicit HideVipSetting(QObject *parent = nullptr);

    [[nodiscard]] LocalStore *store() const { return m_store; }
    void setStore(LocalStore *store)
    {
        if (m_store.set(store))
            Q_EMIT storeChanged();
    }
    [[nodiscard]] bool hidden() const { return m_hidden; }

    // Stores the opposite; a failed write shows the usual message.
    Q_INVOKABLE void toggle();

Q_SIGNALS:
    void storeChanged();
    void hiddenChanged();

private:
    void read();

    StoreBinding m_store{this, LocalStore::kEverything, [this] { read(); }};
    bool m_hidden = false;
};
