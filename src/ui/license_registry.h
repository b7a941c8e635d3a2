#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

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

// A licence text with the hard line breaks inside its paragraphs removed, so that the dialog wraps it at its own
// width. Blank lines, indented lines and list items keep their breaks.
[[nodiscard]] QString reflowedLicenseText(const QString &text);

// The registry as the about dialog reads it: one map per entry, "packages" (the names joined by "、") and "text"
// (reflowed).
class Licenses : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit Licenses(QObject *parent = nullptr);

    // Read when asked, so that the texts stay on disk until someone looks.
    Q_INVOKABLE [[nodiscard]] QVariantList entries() const;
};
