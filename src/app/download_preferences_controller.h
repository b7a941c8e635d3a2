#pragma once

#include "store/local_store.h"
#include "store/store_binding.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The download preferences page. It shows the store's record and writes each change through saveUserChange.
// While writes wait in the store's queue it shows, and builds the next change from, the last record it asked
// for, so that quick changes of both controls land whole. `changed` also follows every settled write, so that a
// control the user moved (and whose binding is gone) is set back from the store after a failed one.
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
    // The record the next change starts from: the last one asked for while writes for this user are under way,
    // else the store's.
    [[nodiscard]] DownloadPreferences latest() const;

    std::optional<DownloadPreferences> m_requested;
    qint64 m_requestedEpoch = 0;
    int m_writing = 0;
    StoreBinding m_store{this, LocalStore::kEverything, [this] { Q_EMIT changed(); }};
};
