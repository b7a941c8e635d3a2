#pragma once

#include "core/drama.h"
#include "store/download_preferences.h"

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// The download picker of one drama. For now it offers the initial selection only: the first 500 episodes that
// may be chosen, VIP ones only when the preferences include them, at the preferences' quality. Submitting
// closes the page with that DownloadSelection.
class DownloadPicker : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(DownloadPickerController)

    // The DramaDetail.
    Q_PROPERTY(QVariant detail READ detailValue WRITE setDetailValue NOTIFY changed)
    // The DownloadPreferences of the active user.
    Q_PROPERTY(QVariant preferences READ preferencesValue WRITE setPreferencesValue NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(QString qualityLabel READ qualityLabel NOTIFY changed)

public:
    explicit DownloadPicker(QObject *parent = nullptr);

    [[nodiscard]] int count() const;
    [[nodiscard]] QString qualityLabel() const { return m_preferences.qualityLabel(); }

    // Closes the page with the selection; nothing without an episode.
    Q_INVOKABLE void submit();

Q_SIGNALS:
    void changed();

private:
    [[nodiscard]] QVariant detailValue() const { return QVariant::fromValue(m_detail); }
    void setDetailValue(const QVariant &value);
    [[nodiscard]] QVariant preferencesValue() const { return QVariant::fromValue(m_preferences); }
    void setPreferencesValue(const QVariant &value);

    DramaDetail m_detail;
    DownloadPreferences m_preferences;
};
