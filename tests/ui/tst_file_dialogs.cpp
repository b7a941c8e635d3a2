/*
 * Drives the file dialog queue without a real dialog on screen. Each test makes a request, reads
 * what a host would show (kind, filters, proposed name), answers it by request number and then
 * waits for the pending result. The last test puts the scripted fake through a save that is
 * answered and one that is cancelled.
 */
#include "core/whole_file.h"
#include "support/fake_file_dialogs.h"
#include "support/test_support.h"
#include "ui/file_dialogs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The public constructor gives each test its own queue, so no request left by one test can stand
// in front of another's.
class LocalFileDialogs : public FileDialogs
{
public:
    LocalFileDialogs() = default;
};

// A missing file and an empty one both give an empty array. The callers compare with non-empty
// bytes, so a file that was never written still fails them.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestFileDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void openGivesTheChosenLocalFile_data()
    {
        QTest::addColumn<QUrl>("location");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("local file") << QUrl::fromLocalFile(QStringLiteral("/tmp/备份.json")) << false
                                    << std::optional<QString>(QStringLiteral("/tmp/备份.json"));
        // A choice that isn't a local file ends like a cancelled one, with no path and no error.
        QTest::newRow("not a local file") << QUrl(QStringLiteral("https://example.org/a.json")) << false
                                          << std::optional<QString>();
        QTest::newRow("cancelled") << QUrl() << true << std::optional<QString>();
    }

    void openGivesTheChosenLocalFile()
    {
        QFETCH(QUrl, location);
        QFETCH(bool, cancelled);
        QFETCH(std::optional<QString>, expected);
        LocalFileDialogs dialogs;
        const QStringList extensions{QStringLiteral("json")};
        auto chosen = dialogs.openFile(extensions);
        // Read before the answer, because answering clears the kind, as the last check of this
        // test shows.
        QCOMPARE(dialogs.kind(), QStringLiteral("open"));
        QCOMPARE(dialogs.nameFilters(), QStringList{QStringLiteral("JSON 文件 (*.json)")});
        if (cancelled)
            dialogs.cancel(dialogs.request());
        else
            dialogs.choose(dialogs.request(), location);
        QCOMPARE(test::wait(std::move(chosen)), expected);
        QCOMPARE(dialogs.kind(), QString());
    }

    void saveWritesTheBytesWholeWhereChosen()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("kavelin-recovery.json"));
        LocalFileDialogs dialogs;
        const QByteArray bytes = QStringLiteral("{\"app\":\"恢复\"}").toUtf8();
        auto saved = dialogs.saveFile(bytes, QStringLiteral("kavelin-recovery.json"));
        QCOMPARE(dialogs.kind(), QStringLiteral("save"));
        QCOMPARE(dialogs.proposedName(), QStringLiteral("kavelin-recovery.json"));
        dialogs.choose(dialogs.request(), QUrl::fromLocalFile(path));
        QVERIFY(test::wait(std::move(saved)));
        QCOMPARE(contentsOf(path), bytes);
        // The bytes pass through a file with this suffix; a finished save must not leave it
        // behind.
        QVERIFY(!QFile::exists(path + WholeFile::kWritingSuffix));

        // Offers different bytes for the same name, so a cancelled save that still wrote would
        // change the contents checked below.
        auto cancelled = dialogs.saveFile(QByteArrayLiteral("new"), QStringLiteral("kavelin-recovery.json"));
        dialogs.cancel(dialogs.request());
        QVERIFY(!test::wait(std::move(cancelled)));
        QCOMPARE(contentsOf(path), bytes);
    }

    void failedWriteRaisesItsError()
    {
        QTemporaryDir folder;
        // The folder "missing" is never created, so the file cannot be opened for writing. The
        // error must name the whole path with native separators.
        const QString path = folder.filePath(QStringLiteral("missing/kavelin-recovery.json"));
        LocalFileDialogs dialogs;
        auto saved = dialogs.saveFile(QByteArrayLiteral("{}"), QStringLiteral("kavelin-recovery.json"));
        dialogs.choose(dialogs.request(), QUrl::fromLocalFile(path));
        QCOMPARE(test::failureOf(std::move(saved)),
                 QStringLiteral("无法写入文件：%1").arg(QDir::toNativeSeparators(path)));
        QVERIFY(!QFile::exists(path));
    }

    // As with Dialogs: the second request waits, and a late answer to the first cannot answer it.
    void laterRequestWaitsForTheShownOne()
    {
        LocalFileDialogs dialogs;
        auto folder = dialogs.chooseFolder();
        // Kept so that the same number can be used twice: once while its request shows and once
        // after it is answered.
        const int first = dialogs.request();
        const QStringList extensions{QStringLiteral("json")};
        auto file = dialogs.openFile(extensions);
        QCOMPARE(dialogs.kind(), QStringLiteral("folder"));
        QCOMPARE(dialogs.nameFilters(), QStringList());
        dialogs.choose(first, QUrl::fromLocalFile(QStringLiteral("/tmp/下载")));
        QCOMPARE(test::wait(std::move(folder)), std::optional<QString>(QStringLiteral("/tmp/下载")));
        QCOMPARE(dialogs.kind(), QStringLiteral("open"));
        // By now `first` is stale. The open request must stay shown, and only its own number ends
        // it.
        dialogs.cancel(first);
        QCOMPARE(dialogs.kind(), QStringLiteral("open"));
        dialogs.cancel(dialogs.request());
        QCOMPARE(test::wait(std::move(file)), std::optional<QString>());
    }

    void fakeAnswersFromItsScriptAndWrites()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("out.json"));
        test::FakeFileDialogs fake;
        // Answers are used up in order: the first save gets the path and writes, the second gets
        // no path and writes nothing.
        fake.script = {path, std::nullopt};
        QVERIFY(test::wait(fake.saveFile(QByteArrayLiteral("{}"), QStringLiteral("out.json"))));
        QCOMPARE(contentsOf(path), QByteArrayLiteral("{}"));
        QVERIFY(!test::wait(fake.saveFile(QByteArrayLiteral("[]"), QStringLiteral("out.json"))));
        // The cancelled save is recorded too, with the bytes it would have written.
        QCOMPARE(fake.asked.size(), 2);
        QCOMPARE(fake.asked.first().proposedName, QStringLiteral("out.json"));
        QCOMPARE(fake.asked.last().bytes, QByteArrayLiteral("[]"));
    }
};

// Runs with a core application only, as no test here opens a window.
QTEST_GUILESS_MAIN(TestFileDialogs)
#include "tst_file_dialogs.moc"
