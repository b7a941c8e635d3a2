/*
 * Lets a page read and change a user's download quality and VIP choice. A choice copies latest(),
 * alters one field and starts write(), which holds the record in m_requested and counts it in
 * m_writing until the save settles. latest() returns the held record only in the profile epoch it
 * was made in, so a pending choice is not shown to the next user.
 */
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
    return m_store ? latest().quality : 0;
}

int DownloadPreferencesController::qualityIndex() const
{
    // A quality that is not offered gives -1; without a store the value looked up is 0.
    return int(DownloadPreferences::qualities().indexOf(quality()));
}

bool DownloadPreferencesController::includeVip() const
{
    return m_store && latest().includeVip;
}

QVariantList DownloadPreferencesController::qualities()
{
    QVariantList list;
    for (const int quality : DownloadPreferences::qualities())
        list.append(QVariantMap{{QStringLiteral("value"), quality},
                                {QStringLiteral("label"), DownloadPreferences::labelFor(quality)}});
    return list;
}

DownloadPreferences DownloadPreferencesController::latest() const
{
    if (m_requested && m_writing > 0 && m_store && m_store->profileEpoch() == m_requestedEpoch)
        return *m_requested;
    return m_store ? m_store->downloadPreferences() : DownloadPreferences();
}

void DownloadPreferencesController::chooseQuality(int quality)
{
    if (!m_store || !DownloadPreferences::qualities().contains(quality))
        return;
    DownloadPreferences preferences = latest();
    preferences.quality = quality;
    fireAndForget(write(preferences));
}

void DownloadPreferencesController::chooseIncludeVip(bool includeVip)
{
    if (!m_store)
        return;
    DownloadPreferences preferences = latest();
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
    const qint64 epoch = m_store->profileEpoch();
    // Writes for an earlier user count no more.
    if (epoch != m_requestedEpoch)
        m_writing = 0;
    m_requested = preferences;
    m_requestedEpoch = epoch;
    ++m_writing;
    co_await saveUserChange(QPointer<QObject>(this), m_store->setDownloadPreferences(preferences));
    if (!self)
        co_return;
    // Two quick choices raise m_writing to 2: the first save to settle lowers it to 1 and the
    // request stays, the second reaches 0 and drops it. A save from another epoch must not touch
    // the count, which was restarted for the new user, so the epoch is compared first.
    if (epoch == m_requestedEpoch && --m_writing == 0)
        m_requested.reset();
    Q_EMIT changed();
}
