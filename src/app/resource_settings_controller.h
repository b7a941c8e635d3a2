#pragma once

#include "core/app_repository.h"
#include "core/resource_settings.h"
#include "store/local_store.h"
#include "store/store_binding.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

class CoreSettings;

// The network and resources page: an edited copy of the core's settings, applied only by a successful save.
// The page belongs to the access epoch of its first use; after a change of user, lock or block it is no longer
// `allowed`, and replies that arrive later are ignored.
class ResourceSettingsController : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // The published repository; only one with the core's settings holds these.
    Q_PROPERTY(AppRepository *repository READ repository WRITE setRepository NOTIFY changed)
    Q_PROPERTY(LocalStore *store READ store WRITE setStore NOTIFY changed)
    Q_PROPERTY(bool allowed READ allowed NOTIFY changed)
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString warning READ warning NOTIFY changed)
    Q_PROPERTY(QString systemProxyStatus READ systemProxyStatus NOTIFY changed)
    Q_PROPERTY(QString proxyMode READ proxyMode WRITE setProxyMode NOTIFY changed)
    Q_PROPERTY(QString proxyUrl READ proxyUrl WRITE setProxyUrl NOTIFY changed)
    Q_PROPERTY(bool showProxy READ showProxy WRITE setShowProxy NOTIFY changed)
    Q_PROPERTY(qint64 catalogIntervalMs READ catalogIntervalMs NOTIFY changed)
    Q_PROPERTY(bool downloadBySource READ downloadBySource WRITE setDownloadBySource NOTIFY changed)
    // The two lists of 1 to 6, each a map of "label", "field", "value", its "text", its "index" among "values"
    // (-1 for a value outside them) and "values".
    Q_PROPERTY(QVariantMap catalogConcurrency READ catalogConcurrency NOTIFY changed)
    Q_PROPERTY(QVariantMap downloadConcurrency READ downloadConcurrency NOTIFY changed)

public:
    explicit ResourceSettingsController(QObject *parent = nullptr);

    [[nodiscard]] AppRepository *repository() const { return m_repository; }
    void setRepository(AppRepository *repository);
    [[nodiscard]] LocalStore *store() const { return m_store; }
    void setStore(LocalStore *store) { m_store.set(store); }

    // The access epoch is still the page's, the store is neither locked nor blocked, and the administrator is
    // the active user.
    [[nodiscard]] bool allowed() const;
    [[nodiscard]] bool loaded() const { return m_settings.has_value(); }
    [[nodiscard]] bool saving() const { return m_saving; }
    [[nodiscard]] bool canSave() const { return !m_saving && loaded() && allowed(); }
    [[nodiscard]] const QString &error() const { return m_error; }
    [[nodiscard]] QString warning() const { return m_settings ? m_settings->warning : QString(); }
    [[nodiscard]] QString systemProxyStatus() const { return m_settings ? m_settings->systemProxyStatus : QString(); }
    [[nodiscard]] const QString &proxyMode() const { return m_proxyMode; }
    void setProxyMode(const QString &mode);
    [[nodiscard]] const QString &proxyUrl() const { return m_proxyUrl; }
    void setProxyUrl(const QString &url);
    [[nodiscard]] bool showProxy() const { return m_showProxy; }
    void setShowProxy(bool show);
    [[nodiscard]] qint64 catalogIntervalMs() const { return m_catalogIntervalMs; }
    [[nodiscard]] bool downloadBySource() const { return m_downloadBySource; }
    void setDownloadBySource(bool bySource);
    [[nodiscard]] QVariantMap catalogConcurrency() const;
    [[nodiscard]] QVariantMap downloadConcurrency() const;

    // The slider's position as the interval it stands for: the nearest whole millisecond, then the nearest step
    // of 50 (halves away from zero both times), within 0 to 5000.
    [[nodiscard]] static qint64 sliderInterval(double value);
    // One list of the counts 1 to 6. A current value outside them is shown as it is.
    [[nodiscard]] static QVariantMap count(const QString &label, const QString &field, qint64 value);

    Q_INVOKABLE void moveSlider(double value);
    // A pick in one of the count lists; no value (or one outside 1 to 6) changes nothing.
    Q_INVOKABLE void pickCount(const QString &field, const QVariant &value);
    Q_INVOKABLE void reload();
    Q_INVOKABLE void save();

    QCoro::Task<> load();
    QCoro::Task<> saveSettings();

Q_SIGNALS:
    void changed();

private:
    [[nodiscard]] CoreSettings *coreSettings() const;
    [[nodiscard]] qint64 pageEpoch() const;
    void apply(const ResourceSettings &settings);
    void setError(QString error);

    QPointer<AppRepository> m_repository;
    // A switch, lock or block shows at once: every notification re-evaluates `allowed`.
    StoreBinding m_store{this, LocalStore::kEverything, [this] { Q_EMIT changed(); }};
    mutable std::optional<qint64> m_epoch;
    std::optional<ResourceSettings> m_settings;
    bool m_saving = false;
    bool m_showProxy = false;
    QString m_error;
    QString m_proxyMode = QStringLiteral("auto");
    QString m_proxyUrl;
    qint64 m_catalogConcurrency = 3;
    qint64 m_catalogIntervalMs = 250;
    qint64 m_downloadConcurrency = 2;
    bool m_downloadBySource = false;
};
