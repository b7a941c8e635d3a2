#include "ui/license_registry.h"

#include <QVariantMap>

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

Licenses::Licenses(QObject *parent) : QObject(parent) {}

QVariantList Licenses::entries() const
{
    QVariantList list;
    const QList<LicenseEntry> entries = LicenseRegistry::instance().entries();
    for (const LicenseEntry &entry : entries)
        list.append(QVariantMap{{QStringLiteral("packages"), entry.packages.join(QStringLiteral("、"))},
                                {QStringLiteral("text"), entry.text}});
    return list;
}
