#pragma once

#include "core/json.h"

#include <QList>
#include <QObject>
#include <QString>

// What downloads default to, per user.
class DownloadPreferences
{
    Q_GADGET
    Q_PROPERTY(int quality MEMBER quality CONSTANT)
    Q_PROPERTY(bool includeVip MEMBER includeVip CONSTANT)
    Q_PROPERTY(QString qualityLabel READ qualityLabel CONSTANT)

public:
    int quality = 0;
    bool includeVip = false;

    // Absent or null values take their defaults; any other quality than 0, 1080, 720, 480, or an "includeVip"
    // that is not a bool, fails with the format error "下载偏好无效".
    [[nodiscard]] static DownloadPreferences fromJson(const Json &object);
    [[nodiscard]] Json toJson() const;

    // In the order they are offered; 0 is automatic.
    [[nodiscard]] static const QList<int> &qualities();
    [[nodiscard]] static QString labelFor(int quality);
    [[nodiscard]] static QString invalidMessage();

    [[nodiscard]] QString qualityLabel() const { return labelFor(quality); }

    friend bool operator==(const DownloadPreferences &, const DownloadPreferences &) = default;
};
