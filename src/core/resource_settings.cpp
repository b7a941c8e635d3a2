/*
 * Converts the resource settings from and to the core's JSON. Reading takes in two notices, the
 * warning and the system proxy status, that writing leaves out, so a round trip drops them.
 */
#include "core/resource_settings.h"

#include "core/record_json.h"

ResourceSettings ResourceSettings::fromJson(const Json &object)
{
    records::requireObject(object);
    ResourceSettings settings;
    // The default is repeated here because the assignment replaces the member's own initial value.
    settings.proxyMode = json::text(object, "proxyMode", QStringLiteral("auto"));
    settings.proxyUrl = json::text(object, "proxyUrl");
    settings.warning = json::text(object, "warning");
    settings.systemProxyStatus = json::text(object, "systemProxyStatus");
    settings.catalogConcurrency = records::integer(object, "catalogConcurrency");
    settings.catalogIntervalMs = records::integer(object, "catalogIntervalMs");
    settings.downloadConcurrency = records::integer(object, "downloadConcurrency");
    settings.downloadBySource = records::flag(object, "downloadBySource");
    return settings;
}

Json ResourceSettings::toJson() const
{
    // The size is the number of members added below; change both together.
    return records::ObjectWriter(6)
        .add("proxyMode", proxyMode)
        .add("proxyUrl", proxyUrl)
        .add("catalogConcurrency", Json(catalogConcurrency))
        .add("catalogIntervalMs", Json(catalogIntervalMs))
        .add("downloadConcurrency", Json(downloadConcurrency))
        .add("downloadBySource", Json(downloadBySource))
        .take();
}
