#include "app/download_preferences_controller.h"

#include "core/async.h"
#include "ui/widgets.h"

#include <QVariantMap>

DownloadPreferencesController::DownloadPreferencesController(QObject *parent) : QObject(parent) {}

bool DownloadPreferencesController::canDownload() const
{
    return m_store && m_store->canDownload();
}

int DownloadPreferencesController::quality() const
{
    return m_store ? m_store->downloadPreferences().quality : 0;
}

int DownloadPreferencesController::qualityIndex() const
{
    return int(DownloadPreferences::qualities().indexOf(quality()));
}

bool DownloadPreferencesController::includeVip() const
{
    return m_store && m_store->downloadPreferences().includeVip;
}

QVariantList DownloadPreferencesController::qualities()
{
    QVariantList list;
    for (const int quality : DownloadPreferences::qualities())
        list.append(QVariantMap{{QStringLiteral("value"), quality},
                                {QStringLiteral("label"), DownloadPreferences::labelFor(quality)}});
    return list;
}

void DownloadPreferencesController::chooseQuality(int quality)
{
    if (!m_store || !DownloadPreferences::qualities().contains(quality))
        return;
    DownloadPreferences preferences = m_store->downloadPreferences();
    preferences.quality = quality;
    fireAndForget(write(preferences));
}

void DownloadPreferencesController::chooseIncludeVip(bool includeVip)
{
    if (!m_store)
        return;
    DownloadPreferences preferences = m_store->downloadPreferences();
    preferences.includeVip = includeVip;
    fireAndForget(write(preferences));
}

QCoro::Task<> DownloadPreferencesController::write(DownloadPreferences preferences)
{
    const QPointer<DownloadPreferencesController> self(this);
    if (!m_store)
        co_return;
    if (!m_store->canDownload()) {
        // Nothing is written; the control goes back to what the store holds.
        Q_EMIT changed();
        co_return;
    }
    co_await saveUserChange(QPointer<QObject>(this), m_store->setDownloadPreferences(preferences));
    if (self)
        Q_EMIT changed();
}
