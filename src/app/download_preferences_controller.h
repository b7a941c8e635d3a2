#pragma once

#include "store/local_store.h"
#include "store/store_binding.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The download preferences page. It keeps nothing: it shows the store's record and writes each change through
// saveUserChange. `changed` also follows every settled write, so that a control the user moved (and whose
// binding is gone) is set back from the store after a failed one.
class DownloadPreferencesController : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(LocalStore *store READ store WRITE setStore NOTIFY changed)
    Q_PROPERTY(bool canDownload READ canDownload NOTIFY changed)
    Q_PROPERTY(int quality READ quality NOTIFY changed)
    // The position of `quality` in `qualities`.
    Q_PROPERTY(int qualityIndex READ qualityIndex NOTIFY changed)
    Q_PROPERTY(bool includeVip READ includeVip NOTIFY changed)
    // One map per offered quality: "value" and "label".
    Q_PROPERTY(QVariantList qualities READ qualities CONSTANT)

public:
    explicit DownloadPreferencesController(QObject *parent = nullptr);

    [[nodiscard]] LocalStore *store() const { return m_store; }
    void setStore(LocalStore *store) { m_store.set(store); }
    [[nodiscard]] bool canDownload() const;
    [[nodiscard]] int quality() const;
    [[nodiscard]] int qualityIndex() const;
    [[nodiscard]] bool includeVip() const;
    [[nodiscard]] static QVariantList qualities();

    Q_INVOKABLE void chooseQuality(int quality);
    Q_INVOKABLE void chooseIncludeVip(bool includeVip);

    QCoro::Task<> write(DownloadPreferences preferences);

Q_SIGNALS:
    void changed();

private:
    StoreBinding m_store{this, LocalStore::kEverything, [this] { Q_EMIT changed(); }};
};
