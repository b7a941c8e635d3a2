#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// One licence text and the packages it covers.
struct LicenseEntry {
    QStringList packages;
    QString text;

    friend bool operator==(const LicenseEntry &, const LicenseEntry &) = default;
};

// The licences of what the application ships, for the licence list. Sources are kept, not their texts: each
// is asked only when the list is read.
class LicenseRegistry
{
public:
    using Source = std::function<QList<LicenseEntry>()>;

    // The application's registry.
    [[nodiscard]] static LicenseRegistry &instance();

    void addSource(Source source);
    // Every source's entries, in the order the sources were added; a source's failure propagates.
    [[nodiscard]] QList<LicenseEntry> entries() const;

private:
    std::vector<Source> m_sources;
};
