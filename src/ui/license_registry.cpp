#include "playback/enhancement/license_registry.h"

LicenseRegistry &LicenseRegistry::instance()
{
    static LicenseRegistry registry;
    return registry;
}

void LicenseRegistry::addSource(Source source)
{
    m_sources.push_back(std::move(source));
}

QList<LicenseEntry> LicenseRegistry::entries() const
{
    QList<LicenseEntry> entries;
    for (const Source &source : m_sources)
        entries << source();
    return entries;
}
