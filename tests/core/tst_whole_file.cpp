/*
 * Checks that WholeFile puts a file in place whole or leaves the old one alone. New text goes to a
 * sibling ending in ".writing", which is then renamed over the target, so a failure before the
 * rename costs nothing. The tests look at the folder around the call as well as at the result:
 * siblings left over, the previous copy and folders that must not appear. Each works in its own
 * temporary directory.
 */
#include "core/whole_file.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A file that can't be opened reads as empty, so the tests compare against text that is not empty
// and a missing file can't pass.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file is closed on return, so its bytes are there for the WholeFile call that follows.
void put(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TestWholeFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesAndReplacesLeavingNoSibling()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("record.json"));
        QVERIFY(WholeFile::write(path, "first"));
        QCOMPARE(contents(path), QByteArray("first"));
        // The value -1 would remain if the callback did not run; 11 is the length of "second
        // text", so all bytes are written out by the time it runs.
        qint64 sizeBeforeRename = -1;
        WholeFile::Options options;
        options.beforeRename = [&](QFileDevice &file) {
            sizeBeforeRename = file.size();
            // Still the temporary sibling: the old text is in place until the rename.
            QCOMPARE(contents(path), QByteArray("first"));
        };
        QVERIFY(WholeFile::write(path, "second text", options));
        QCOMPARE(sizeBeforeRename, qint64(11));
        QCOMPARE(contents(path), QByteArray("second text"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("record.json")});
    }

    void failedWriteKeepsTheFile()
    {
        QTemporaryDir dir;
        // A folder where the temporary sibling would go makes the write fail before the rename.
        const QString path = dir.filePath(QStringLiteral("record.json"));
        put(path, "kept");
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("record.json.writing")));
        QVERIFY(!WholeFile::write(path, "lost"));
        QCOMPARE(contents(path), QByteArray("kept"));
        // A missing parent folder makes the write fail, and it is not created on the way.
        QVERIFY(!WholeFile::write(dir.filePath(QStringLiteral("missing/record.json")), "lost"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("missing"))));
    }

    void keepsThePreviousFileWhenAsked()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("queue.json"));
        put(path, "old");
        WholeFile::Options options;
        options.keepPrevious = true;
        QVERIFY(WholeFile::write(path, "new", options));
        QCOMPARE(contents(path), QByteArray("new"));
        // The old text moves to a sibling ending in ".previous" when asked; without the option the
        // folder holds the target alone, as the first test shows.
        QCOMPARE(contents(path + QStringLiteral(".previous")), QByteArray("old"));
    }

    void replacesAnExistingFileWithAFinishedOne()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("poster.jpg"));
        const QString finished = path + QStringLiteral(".part");
        put(path, "old poster");
        put(finished, "new poster");
        QVERIFY(WholeFile::replace(finished, path));
        QCOMPARE(contents(path), QByteArray("new poster"));
        // The finished file is moved, not copied, so a second replace has no source and must fail.
        QVERIFY(!QFile::exists(finished));
        // Nothing to put in place: the target stays.
        QVERIFY(!WholeFile::replace(finished, path));
        QCOMPARE(contents(path), QByteArray("new poster"));
    }

    void removesALeftoverSibling()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        put(path + QStringLiteral(".writing"), "a record a crash left");
        WholeFile::removeLeftover(path);
        QVERIFY(!QFile::exists(path + QStringLiteral(".writing")));
        // With the sibling gone, a second call must pass quietly, so it can be made without
        // checking first.
        WholeFile::removeLeftover(path);
    }
};

QTEST_GUILESS_MAIN(TestWholeFile)
#include "tst_whole_file.moc"
