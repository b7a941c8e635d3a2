#include "core/resource_settings.h"

#include "core/record_json.h"

ResourceSettings::ResourceSettings() : m_proxyMode(QStringLiteral("auto")) {}

ResourceSettings ResourceSettings::fromJson(const Json &object)
{
    records::requireObject(object);
    ResourceSettings settings;
    settings.m_proxyMode = json::text(object, "proxyMode", QStringLiteral("auto"));
    settings.m_proxyUrl = json::text(object, "proxyUrl");
    settings.m_warning = json::text(object, "warning");
    settings.m_systemProxyStatus = json::text(object, "systemProxyStatus");
    settings.m_catalogConcurrency = records::integer(object, "catalogConcurrency");
    settings.m_catalogIntervalMs = records::integer(object, "catalogIntervalMs");
    settings.m_downloadConcurrency = records::integer(object, "downloadConcurrency");
    settings.m_downloadBySource = records::flag(object, "downloadBySource");
    return settings;
}

Json ResourceSettings::toJson() const
{
    return records::ObjectWriter(6)
        .add("proxyMode", m_proxyMode)
        .add("proxyUrl", m_proxyUrl)
        .add("catalogConcurrency", Json(m_catalogConcurrency))
        .add("catalogIntervalMs", Json(m_catalogIntervalMs))
        .add("downloadConcurrency", Json(m_downloadConcurrency))
        .add("downloadBySource", Json(m_downloadBySource))
        .take();
}

ResourceSettings ResourceSettings::copyWith(const Changes &changes) const
{
    ResourceSettings copy = *this;
    if (changes.proxyMode)
        copy.m_proxyMode = *changes.proxyMode;
    if (changes.proxyUrl)
        copy.m_proxyUrl = *changes.proxyUrl;
    if (changes.catalogConcurrency)
        copy.m_catalogConcurrency = *changes.catalogConcurrency;
    if (changes.catalogIntervalMs)
        copy.m_catalogIntervalMs = *changes.catalogIntervalMs;
    if (changes.downloadConcurrency)
        copy.m_downloadConcurrency = *changes.downloadConcurrency;
    if (changes.downloadBySource)
        copy.m_downloadBySource = *changes.downloadBySource;
    return copy;
}
