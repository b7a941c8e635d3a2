/*
 * Checks the licence entries that VideoEnhancementAssets::registerLicenses adds to a
 * LicenseRegistry: which packages they name, which text they carry, when that text is read and
 * where they stand among other sources. Expected texts come straight from ASSET_SOURCE_DIR, while
 * the code under test reads below the root given to setRoot. That root outlives a single test, so
 * cleanup() puts the resource path back after each one.
 */
#include "core/failures.h"
#include "playback/license_registry.h"
#include "playback/video_enhancement_assets.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Gives an empty string when the file cannot be opened. Two empty texts would compare equal, so
// the test also looks for each licence's title.
QString sourceText(const QString &name)
{
    QFile file(QStringLiteral(ASSET_SOURCE_DIR "/") + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A short write counts as failure. The file is closed on return, so the text is on disk before the
// registry reads it.
bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestVideoEnhancementAssets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { VideoEnhancementAssets::setRoot(QStringLiteral(":/assets/video_enhancement")); }

    void bundledLicencesCoverTheThreeShaderProjects()
    {
        LicenseRegistry registry;
        VideoEnhancementAssets::registerLicenses(registry);
        const QList<LicenseEntry> entries = registry.entries();
        // Three projects give two entries, because RAVU and FSRCNNX share one.
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).packages, (QStringList{QStringLiteral("RAVU"), QStringLiteral("FSRCNNX")}));
        const QString lgpl = sourceText(QStringLiteral("LGPL-3.0.txt"));
        const QString gpl = sourceText(QStringLiteral("GPL-3.0.txt"));
        QVERIFY(lgpl.contains(QStringLiteral("GNU LESSER GENERAL PUBLIC LICENSE")));
        QVERIFY(gpl.contains(QStringLiteral("GNU GENERAL PUBLIC LICENSE")));
        QCOMPARE(entries.at(0).text, lgpl + QStringLiteral("\n\n") + gpl);
        QCOMPARE(entries.at(1).packages, QStringList{QStringLiteral("Anime4K")});
        QCOMPARE(entries.at(1).text, sourceText(QStringLiteral("Anime4K-LICENSE.txt")));
        QVERIFY(entries.at(1).text.startsWith(QStringLiteral("MIT License")));
    }

    void textsAreReadWhenTheListIsRead()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        VideoEnhancementAssets::setRoot(dir.path());
        LicenseRegistry registry;
        // Nothing is there yet: registering reads nothing, so it cannot fail.
        VideoEnhancementAssets::registerLicenses(registry);
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)registry.entries());

        QVERIFY(write(dir.filePath(QStringLiteral("LGPL-3.0.txt")), "lesser\r\nterms\n"));
        QVERIFY(write(dir.filePath(QStringLiteral("GPL-3.0.txt")), "general"));
        QVERIFY(write(dir.filePath(QStringLiteral("Anime4K-LICENSE.txt")), "mit"));
        // The line end of the first text plus the joining "\n\n" makes three newlines, and the
        // "\r\n" survives: texts are neither trimmed nor converted.
        const QList<LicenseEntry> first{
            {{QStringLiteral("RAVU"), QStringLiteral("FSRCNNX")}, QStringLiteral("lesser\r\nterms\n\n\ngeneral")},
            {{QStringLiteral("Anime4K")}, QStringLiteral("mit")},
        };
        QCOMPARE(registry.entries(), first);

        // Opening with WriteOnly truncates the old text. The same registry must show the new one
        // without registering again, so entries() cannot keep its first result.
        QVERIFY(write(dir.filePath(QStringLiteral("Anime4K-LICENSE.txt")), "mit, again"));
        QCOMPARE(registry.entries().at(1).text, QStringLiteral("mit, again"));
    }

    void sourcesAreAskedInTheOrderAdded()
    {
        LicenseRegistry registry;
        registry.addSource([] { return QList<LicenseEntry>{{{QStringLiteral("a")}, QStringLiteral("1")}}; });
        VideoEnhancementAssets::registerLicenses(registry);
        registry.addSource([] { return QList<LicenseEntry>{{{QStringLiteral("z")}, QStringLiteral("2")}}; });
        const QList<LicenseEntry> entries = registry.entries();
        // One entry from "a", two from the assets at 1 and 2, one from "z" at 3.
        QCOMPARE(entries.size(), 4);
        QCOMPARE(entries.first().packages, QStringList{QStringLiteral("a")});
        QCOMPARE(entries.at(2).packages, QStringList{QStringLiteral("Anime4K")});
        QCOMPARE(entries.last().packages, QStringList{QStringLiteral("z")});
    }
};

QTEST_GUILESS_MAIN(TestVideoEnhancementAssets)
#include "tst_video_enhancement_assets.moc"
