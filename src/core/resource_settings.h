#pragma once

#include "core/json.h"

#include <QMetaType>
#include <QString>

// The network and resource configuration the core keeps.
class ResourceSettings
{
    Q_GADGET
    Q_PROPERTY(QString proxyMode MEMBER proxyMode CONSTANT)
    Q_PROPERTY(QString proxyUrl MEMBER proxyUrl CONSTANT)
    Q_PROPERTY(QString warning MEMBER warning CONSTANT)
    Q_PROPERTY(QString systemProxyStatus MEMBER systemProxyStatus CONSTANT)
    Q_PROPERTY(qint64 catalogConcurrency MEMBER catalogConcurrency CONSTANT)
    Q_PROPERTY(qint64 catalogIntervalMs MEMBER catalogIntervalMs CONSTANT)
    Q_PROPERTY(qint64 downloadConcurrency MEMBER downloadConcurrency CONSTANT)
    Q_PROPERTY(bool downloadBySource MEMBER downloadBySource CONSTANT)

public:
    // "auto" (the system's proxy), "direct" or "manual" (proxyUrl).
    QString proxyMode = QStringLiteral("auto");
    QString proxyUrl{};
    QString warning{};
    QString systemProxyStatus{};
    qint64 catalogConcurrency = 0;
    qint64 catalogIntervalMs = 0;
    qint64 downloadConcurrency = 0;
    // One download folder per source.
    bool downloadBySource = false;

    [[nodiscard]] static ResourceSettings fromJson(const Json &object);
    // The settings the core takes back; the core's own notices are not sent.
    [[nodiscard]] Json toJson() const;

    friend bool operator==(const ResourceSettings &, const ResourceSettings &) = default;
};
