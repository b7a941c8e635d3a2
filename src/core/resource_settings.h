#pragma once

#include "core/json.h"

#include <QMetaType>
#include <QString>

#include <optional>

// The network and resource configuration the core keeps.
class ResourceSettings
{
    Q_GADGET
    Q_PROPERTY(QString proxyMode READ proxyMode CONSTANT)
    Q_PROPERTY(QString proxyUrl READ proxyUrl CONSTANT)
    Q_PROPERTY(QString warning READ warning CONSTANT)
    Q_PROPERTY(QString systemProxyStatus READ systemProxyStatus CONSTANT)
    Q_PROPERTY(qint64 catalogConcurrency READ catalogConcurrency CONSTANT)
    Q_PROPERTY(qint64 catalogIntervalMs READ catalogIntervalMs CONSTANT)
    Q_PROPERTY(qint64 downloadConcurrency READ downloadConcurrency CONSTANT)
    Q_PROPERTY(bool downloadBySource READ downloadBySource CONSTANT)

public:
    struct Changes {
        std::optional<QString> proxyMode{};
        std::optional<QString> proxyUrl{};
        std::optional<qint64> catalogConcurrency{};
        std::optional<qint64> catalogIntervalMs{};
        std::optional<qint64> downloadConcurrency{};
        std::optional<bool> downloadBySource{};
    };

    ResourceSettings();

    [[nodiscard]] static ResourceSettings fromJson(const Json &object);
    // The settings the core takes back; the core's own notices are not sent.
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] ResourceSettings copyWith(const Changes &changes) const;

    // "auto" (the system's proxy), "direct" or "manual" (proxyUrl).
    [[nodiscard]] const QString &proxyMode() const { return m_proxyMode; }
    [[nodiscard]] const QString &proxyUrl() const { return m_proxyUrl; }
    [[nodiscard]] const QString &warning() const { return m_warning; }
    [[nodiscard]] const QString &systemProxyStatus() const { return m_systemProxyStatus; }
    [[nodiscard]] qint64 catalogConcurrency() const { return m_catalogConcurrency; }
    [[nodiscard]] qint64 catalogIntervalMs() const { return m_catalogIntervalMs; }
    [[nodiscard]] qint64 downloadConcurrency() const { return m_downloadConcurrency; }
    // One download folder per source.
    [[nodiscard]] bool downloadBySource() const { return m_downloadBySource; }

    friend bool operator==(const ResourceSettings &, const ResourceSettings &) = default;

private:
    QString m_proxyMode;
    QString m_proxyUrl;
    QString m_warning;
    QString m_systemProxyStatus;
    qint64 m_catalogConcurrency = 0;
    qint64 m_catalogIntervalMs = 0;
    qint64 m_downloadConcurrency = 0;
    bool m_downloadBySource = false;
};
