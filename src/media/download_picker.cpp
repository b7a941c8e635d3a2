#include "media/download_picker.h"

#include "core/download_selection.h"
#include "ui/app_navigator.h"

DownloadPicker::DownloadPicker(QObject *parent) : QObject(parent) {}

int DownloadPicker::count() const
{
    return DownloadSelection::initial(m_detail.episodes, m_preferences.quality, m_preferences.includeVip).count();
}

void DownloadPicker::setDetailValue(const QVariant &value)
{
    if (value.metaType() != QMetaType::fromType<DramaDetail>())
        return;
    m_detail = value.value<DramaDetail>();
    Q_EMIT changed();
}

void DownloadPicker::setPreferencesValue(const QVariant &value)
{
    if (value.metaType() != QMetaType::fromType<DownloadPreferences>())
        return;
    m_preferences = value.value<DownloadPreferences>();
    Q_EMIT changed();
}

void DownloadPicker::submit()
{
    const DownloadSelection selection =
        DownloadSelection::initial(m_detail.episodes, m_preferences.quality, m_preferences.includeVip);
    if (selection.episodes.isEmpty())
        return;
    PageNavigator::instance().close(this, QVariant::fromValue(selection));
}
