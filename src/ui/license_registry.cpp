/*
 * Collects licence entries from registered callbacks and shapes them for QML. Licenses::entries()
 * asks the shared registry, which runs its sources anew on each call, and reflows each text.
 */
#include "ui/license_registry.h"

#include <QRegularExpression>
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

// Folds lines into `out`, whose last element is the paragraph still open. The lines "a", "b", "",
// "", "- c", "d" become "a b", "", "- c d": a run of blank lines shrinks to one, and a plain line
// after a list item joins it.
QString reflowedLicenseText(const QString &text)
{
    // An indented line or a list item ("1. ", "- ", "(a) ") starts a line of its own.
    static const QRegularExpression ownLine(QStringLiteral(R"(^(\s|\d+[.)]\s|[-*\x{2022}]\s|\([0-9a-zA-Z]{1,3}\)\s))"));
    QStringList out;
    const QStringList lines = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.trimmed().isEmpty()) {
            if (!out.isEmpty() && !out.constLast().isEmpty())
                out.append(QString());
        } else if (out.isEmpty() || out.constLast().isEmpty() || ownLine.match(line).hasMatch()) {
            QString kept = line;
            // Only the right end is trimmed, as the indentation on the left is part of the layout.
            while (kept.endsWith(QLatin1Char(' ')) || kept.endsWith(QLatin1Char('\t')))
                kept.chop(1);
            out.append(kept);
        } else {
            out.last() += QLatin1Char(' ') + line.trimmed();
        }
    }
    // Blank lines at the start were never added; this drops the one that may remain at the end.
    while (!out.isEmpty() && out.constLast().isEmpty())
        out.removeLast();
    return out.join(QLatin1Char('\n'));
}

Licenses::Licenses(QObject *parent) : QObject(parent) {}

QVariantList Licenses::entries() const
{
    QVariantList list;
    const QList<LicenseEntry> entries = LicenseRegistry::instance().entries();
    for (const LicenseEntry &entry : entries)
        list.append(QVariantMap{{QStringLiteral("packages"), entry.packages.join(QStringLiteral("、"))},
                                {QStringLiteral("text"), reflowedLicenseText(entry.text)}});
    return list;
}
