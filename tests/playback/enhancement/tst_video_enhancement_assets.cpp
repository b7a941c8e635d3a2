/*
 * Tests how bundled shaders are checked against a manifest, installed as files named after their
 * digest, and listed with their licences. Most tests follow one path: a root folder supplies the
 * manifest and assets, prepare() checks them and yields the path of a copy in the install folder,
 * and the test compares bytes, path or failure message. The root, the install folder and the count
 * of copies written are shared by the whole process. The folder is therefore emptied before each
 * test, the root is put back after it, and the count is compared only by its difference.
 */
#include "core/failures.h"
#include "ui/license_registry.h"
#include "playback/enhancement/video_enhancement_assets.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A file that cannot be opened gives a null string instead of an error, so the licence test also
// looks for the known titles in the texts it compares.
QString sourceText(const QString &name)
{
    QFile file(QStringLiteral(ASSET_SOURCE_DIR "/") + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Opening with WriteOnly truncates, so this also replaces an existing file. A short write counts
// as failure.
bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A missing file and an empty one look the same here: both give no bytes.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives 64 lowercase hexadecimal characters, the form the manifest must use.
QString digest(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Takes JSON values and not a string and a number, so that a row can also give a field the wrong
// type. With "s.glsl", a digest and 1 it yields {"shaders": {"s.glsl": {"sha256": "...", "bytes":
// 1}}}.
QByteArray manifest(const QString &name, const QJsonValue &sha256, const QJsonValue &bytes)
{
    return QJsonDocument(QJsonObject{{"shaders", QJsonObject{{name, QJsonObject{{"sha256", sha256}, {"bytes", bytes}}}}}})
        .toJson();
}

// The manifest must hold exactly these names: a shader added there has to be added here as well,
// or the size comparison fails.
const QStringList kShaders{QStringLiteral("ravu-lite-ar-r2.hook"), QStringLiteral("ravu-r2-rgb.hook"),
                           QStringLiteral("FSRCNNX_x2_8-0-4-1.glsl"),
                           QStringLiteral("Anime4K_Upscale_Denoise_CNN_x2_S.glsl")};

} // namespace

class TestVideoEnhancementAssets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Test mode moves the QStandardPaths locations away from the user's own. It has to be on
    // before init() first runs, because that deletes the install folder.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs before every test function and every data row, so no test finds copies left by another.
    void init() { QDir(VideoEnhancementAssets::installFolder()).removeRecursively(); }
    // Runs even when a test stopped early at a failed check. Without it the root would still name
    // a temporary folder that is already deleted.
    void cleanup() { VideoEnhancementAssets::setRoot(QStringLiteral(":/assets/video_enhancement")); }

    // The manifest in the source tree and in the bundle says what the shader files are now.
    void manifestMatchesTheShaderFiles()
    {
        const QJsonObject shaders =
            QJsonDocument::fromJson(readAll(QStringLiteral(ASSET_SOURCE_DIR "/manifest.json"))).object()
                .value(QStringLiteral("shaders")).toObject();
        // Equal counts, together with the lookup of each name below, mean that neither side has a
        // shader the other lacks.
        QCOMPARE(QStringList(shaders.keys()).size(), kShaders.size());
        for (const QString &name : kShaders) {
            const QByteArray bytes = readAll(QStringLiteral(ASSET_SOURCE_DIR "/") + name);
            // Stops here if the file is missing, before the digest of no bytes is compared.
            QVERIFY2(!bytes.isEmpty(), qPrintable(name));
            const QJsonObject entry = shaders.value(name).toObject();
            QCOMPARE(entry.value(QStringLiteral("sha256")).toString(), digest(bytes));
            // toInteger() gives 0 for a missing or non-numeric value, which cannot match a file
            // just shown to be non-empty.
            QCOMPARE(entry.value(QStringLiteral("bytes")).toInteger(), qint64(bytes.size()));
            // The expected bytes come from the source tree and load() reads from the root, so a
            // bundle that lags behind the tree shows up here.
            QCOMPARE(VideoEnhancementAssets::load(name), bytes);
        }
        QCOMPARE(VideoEnhancementAssets::load(QStringLiteral("manifest.json")),
                 readAll(QStringLiteral(ASSET_SOURCE_DIR "/manifest.json")));
    }

    void preparesEachBundledShader()
    {
        for (const QString &name : kShaders) {
            const QString path = test::wait(VideoEnhancementAssets::prepare(name));
            const QByteArray bytes = VideoEnhancementAssets::load(name);
            // The digest is part of the file name, so a shader whose content changes gets a new
            // path and does not take over the old one.
            QCOMPARE(path, VideoEnhancementAssets::installFolder() + QLatin1Char('/') + digest(bytes)
                               + QLatin1Char('-') + name);
            QCOMPARE(readAll(path), bytes);
        }
        // Only the installed copies are left, no temporary or previous file.
        QCOMPARE(QDir(VideoEnhancementAssets::installFolder()).entryList(QDir::Files).size(), kShaders.size());
    }

    // The blank row has no path separator, so the rule is stricter than just keeping the path
    // inside the folder.
    void namesThatCouldLeaveTheFolderAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("slash") << QStringLiteral("../ravu-r2-rgb.hook");
        QTest::newRow("blank") << QStringLiteral("ravu r2.hook");
        QTest::newRow("empty") << QString();
        QTest::newRow("backslash") << QStringLiteral("a\\b.hook");
    }

    void namesThatCouldLeaveTheFolderAreRefused()
    {
        QFETCH(QString, name);
        // No manifest here: the name is refused before one is read.
        QTemporaryDir dir;
        VideoEnhancementAssets::setRoot(dir.path());
        QCOMPARE(test::failureOf(VideoEnhancementAssets::prepare(name)), QStringLiteral("增强资源名称无效"));
    }

    void manifestEntriesAreChecked_data()
    {
        // This digest fits the one-byte s.glsl that the test writes, so an entry with it and a
        // size of 1 would match the file. Each row departs from that in one respect.
        const QString good = digest("x");
        QTest::addColumn<QByteArray>("manifest");
        QTest::newRow("uppercase digest") << manifest("s.glsl", good.toUpper(), 1);
        // One character short of the 64 a SHA-256 digest needs.
        QTest::newRow("short digest") << manifest("s.glsl", good.left(63), 1);
        QTest::newRow("no bytes") << manifest("s.glsl", good, 0);
        // 4 MiB is 4 × 1024 × 1024 = 4,194,304 bytes, so this is the first size over the limit.
        QTest::newRow("over 4 MiB") << manifest("s.glsl", good, 4'194'305);
        QTest::newRow("bytes as text") << manifest("s.glsl", good, "1");
        // A well-formed entry under another name: a shader the manifest does not list gets the
        // same message as a broken manifest.
        QTest::newRow("another shader only") << manifest("t.glsl", good, 1);
        QTest::newRow("shaders not an object") << QByteArray(R"({"shaders": []})");
        QTest::newRow("not JSON") << QByteArray("{");
    }

    void manifestEntriesAreChecked()
    {
        // The fetched variable hides the helper function manifest() for the rest of this body.
        QFETCH(QByteArray, manifest);
        QTemporaryDir dir;
        QVERIFY(write(dir.filePath(QStringLiteral("manifest.json")), manifest));
        // The asset is present and readable, so the failure can only come from the manifest.
        QVERIFY(write(dir.filePath(QStringLiteral("s.glsl")), "x"));
        VideoEnhancementAssets::setRoot(dir.path());
        QCOMPARE(test::failureOf(VideoEnhancementAssets::prepare(QStringLiteral("s.glsl"))),
                 QStringLiteral("增强资源清单无效"));
    }

    void aDamagedCopyIsReplaced()
    {
        const QString name = QStringLiteral("ravu-r2-rgb.hook");
        const QString path = test::wait(VideoEnhancementAssets::prepare(name));
        const QByteArray bytes = readAll(path);
        // Taken after the first install, so the differences below count only what the later calls
        // write.
        const int written = VideoEnhancementAssets::copiesWritten();

        // Intact: used as it is.
        QCOMPARE(test::wait(VideoEnhancementAssets::prepare(name)), path);
        // An unchanged count shows that the intact file was not written again, which the equal
        // path alone would not prove.
        QCOMPARE(VideoEnhancementAssets::copiesWritten(), written);

        // One byte short: the damage changes the length.
        QVERIFY(write(path, bytes.chopped(1)));
        QCOMPARE(test::wait(VideoEnhancementAssets::prepare(name)), path);
        QCOMPARE(readAll(path), bytes);
        QCOMPARE(VideoEnhancementAssets::copiesWritten(), written + 1);

        // Same size, other bytes.
        QByteArray changed = bytes;
        // Swaps the first byte for one that surely differs: 'x' becomes 'y', anything else becomes
        // 'x'. With the length unchanged, only a look at the content can find the damage.
        changed[0] = changed[0] == 'x' ? 'y' : 'x';
        QVERIFY(write(path, changed));
        QCOMPARE(test::wait(VideoEnhancementAssets::prepare(name)), path);
        QCOMPARE(readAll(path), bytes);
    }

    void anAssetThatDiffersFromItsManifestIsNotInstalled()
    {
        QTemporaryDir dir;
        // "right" and "wrong" are both five bytes long, so the size agrees and the digest alone
        // gives the mismatch away.
        QVERIFY(write(dir.filePath(QStringLiteral("manifest.json")), manifest("s.glsl", digest("right"), 5)));
        QVERIFY(write(dir.filePath(QStringLiteral("s.glsl")), "wrong"));
        VideoEnhancementAssets::setRoot(dir.path());
        QCOMPARE(test::failureOf(VideoEnhancementAssets::prepare(QStringLiteral("s.glsl"))),
                 QStringLiteral("增强资源校验失败"));
        // Nothing may stay behind after the refusal, not even a partly written file.
        QVERIFY(QDir(VideoEnhancementAssets::installFolder()).entryList(QDir::Files).isEmpty());
    }

    void preparationsAtOnceShareOneCopy()
    {
        const QString name = QStringLiteral("FSRCNNX_x2_8-0-4-1.glsl");
        const int written = VideoEnhancementAssets::copiesWritten();
        // QCoro tasks start when they are called, so both preparations are under way before either
        // is waited for.
        QCoro::Task<QString> first = VideoEnhancementAssets::prepare(name);
        QCoro::Task<QString> second = VideoEnhancementAssets::prepare(name);
        const QString path = test::wait(std::move(first));
        QCOMPARE(test::wait(std::move(second)), path);
        // Two callers, one write: a rise of 2 would mean that each made its own copy.
        QCOMPARE(VideoEnhancementAssets::copiesWritten(), written + 1);

        // That preparation is over: a later call starts afresh.
        QFile::remove(path);
        // If the finished preparation were still handed out, this would give a path with no file
        // behind it and the count would not rise.
        QCOMPARE(test::wait(VideoEnhancementAssets::prepare(name)), path);
        QCOMPARE(VideoEnhancementAssets::copiesWritten(), written + 2);
    }

    void bundledLicencesCoverTheThreeShaderProjects()
    {
        LicenseRegistry registry;
        VideoEnhancementAssets::registerLicenses(registry);
        const QList<LicenseEntry> entries = registry.entries();
        // Three projects make two entries, because RAVU and FSRCNNX share one licence text.
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).packages, (QStringList{QStringLiteral("RAVU"), QStringLiteral("FSRCNNX")}));
        const QString lgpl = sourceText(QStringLiteral("LGPL-3.0.txt"));
        const QString gpl = sourceText(QStringLiteral("GPL-3.0.txt"));
        QVERIFY(lgpl.contains(QStringLiteral("GNU LESSER GENERAL PUBLIC LICENSE")));
        QVERIFY(gpl.contains(QStringLiteral("GNU GENERAL PUBLIC LICENSE")));
        // The LGPL version 3 is written as additions to the GPL, so the entry holds both, with the
        // LGPL first.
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
        // The missing texts are reported by the read, as an exception and not as an empty list.
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)registry.entries());

        QVERIFY(write(dir.filePath(QStringLiteral("LGPL-3.0.txt")), "lesser\r\nterms\n"));
        QVERIFY(write(dir.filePath(QStringLiteral("GPL-3.0.txt")), "general"));
        QVERIFY(write(dir.filePath(QStringLiteral("Anime4K-LICENSE.txt")), "mit"));
        // The first text keeps its CRLF and its final newline. That newline and the two of the
        // separator make the three in a row before "general".
        const QList<LicenseEntry> first{
            {{QStringLiteral("RAVU"), QStringLiteral("FSRCNNX")}, QStringLiteral("lesser\r\nterms\n\n\ngeneral")},
            {{QStringLiteral("Anime4K")}, QStringLiteral("mit")},
        };
        QCOMPARE(registry.entries(), first);

        // Same registry, changed file: the new text must appear without registering again, so no
        // text may be kept from the earlier read.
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
        // One entry from the first source, two for the shaders and one from the last: indexes 0, 1
        // to 2, and 3.
        QCOMPARE(entries.size(), 4);
        QCOMPARE(entries.first().packages, QStringList{QStringLiteral("a")});
        QCOMPARE(entries.at(2).packages, QStringList{QStringLiteral("Anime4K")});
        QCOMPARE(entries.last().packages, QStringList{QStringLiteral("z")});
    }
};

// Runs with a QCoreApplication, so the tests have an event loop but need no display.
QTEST_GUILESS_MAIN(TestVideoEnhancementAssets)
#include "tst_video_enhancement_assets.moc"
