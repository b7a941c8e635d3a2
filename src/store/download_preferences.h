#pragma once

#include "core/json.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// What downloads default to, per user.
class DownloadPreferences
{
    Q_GADGET
    Q_PROPERTY(int quality READ quality CONSTANT)
    Q_PROPERTY(bool includeVip READ includeVip CONSTANT)
    Q_PROPERTY(QString qualityLabel READ qualityLabel CONSTANT)

public:
    DownloadPreferences() = default;
    DownloadPreferences(int quality, bool includeVip) : m_quality(quality), m_includeVip(includeVip) {}

    // Absent or null values take their defaults; any other quality than 0, 1080, 720, 480, or an "includeVip"
    // that is not a bool, fails with the format error "下载偏好无效".
    [[nodiscard]] static DownloadPreferences fromJson(const Json &object);
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] DownloadPreferences copyWith(std::optional<int> quality, std::optional<bool> includeVip = {}) const;

    // In the order they are offered; 0 is automatic.
    [[nodiscard]] static const QList<int> &qualities();
    [[nodiscard]] static QString labelFor(int quality);
    [[nodiscard]] static QString invalidMessage();

    [[nodiscard]] int quality() const { return m_quality; }
    [[nodiscard]] bool includeVip() const { return m_includeVip; }
    [[nodiscard]] QString qualityLabel() const { return labelFor(m_quality); }

    friend bool operator==(const DownloadPreferences &, const DownloadPreferences &) = default;

private:
    int m_quality = 0;
    bool m_includeVip = false;
};
