/*
 * Runs BackupFile::read on real files in a temporary folder and checks either the text and parsed
 * backup it returns or the exact message it fails with. One genuine export, made once before the
 * tests from a store over empty in-memory preferences, is the seed for most inputs: rows pad it to
 * the size limit or append bad bytes. An empty expected failure marks a row that must succeed. A
 * second test covers paths that have no readable length.
 */
#include "app/backup_file.h"
#include "store/local_store.h"
#include "support/memory_preferences.h"
#include "support/scopes.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The target size must not be below the text's own size. A 1000-byte backup padded to 8388608
// bytes gains 8387608 spaces.
QByteArray padded(QByteArray text, qint64 size)
{
    // JSON allows whitespace after the value, so the backup stays valid at any size.
    text.append(QByteArray(size - text.size(), ' '));
    return text;
}

} // namespace

class TestBackupFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        test::ManualClockScope clock;
        LocalStore store(std::make_shared<MemoryPreferences>());
        m_backup = test::wait(store.exportBackup());
        // The size rows only pad upwards, so the export has to start far below the limit.
        QVERIFY(m_backup.size() < 4096);
    }

    void readsAndValidatesWithinTheLimit_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("failure");
        const QString tooLarge = QStringLiteral("备份文件过大或无法读取");
        QTest::newRow("backup") << m_backup << QString();
        QTest::newRow("exactly 8 MiB") << padded(m_backup, BackupFile::kMaxBytes) << QString();
        // The store's own size fault would read "备份文件过大"; this one comes first.
        QTest::newRow("one byte more") << padded(m_backup, BackupFile::kMaxBytes + 1) << tooLarge;
        QByteArray malformed = m_backup;
        malformed.append("\xff\xfe");
        QTest::newRow("malformed UTF-8") << malformed << QStringLiteral("备份文件不是有效的 UTF-8 文本");
        // C0 A0 is a two-byte spelling of U+0020. A lenient decoder would see a trailing space and
        // accept the backup, so only a strict one fails this row.
        QByteArray overlong = m_backup;
        overlong.append("\xc0\xa0");
        QTest::newRow("overlong UTF-8") << overlong << QStringLiteral("备份文件不是有效的 UTF-8 文本");
        QTest::newRow("validation fault") << QByteArrayLiteral("{\"schema\":2,\"app\":\"quenmora\"}")
                                          << QStringLiteral("不支持的备份格式");
        // The expected message comes from the store's own validator, so this row checks that read
        // passes it on unchanged.
        QTest::newRow("not JSON") << QByteArrayLiteral("{") << validationFailure(QByteArrayLiteral("{"));
    }

    void readsAndValidatesWithinTheLimit()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, failure);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("备份.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
        // Closing flushes the buffered bytes; without it the read below could see a shorter file.
        file.close();

        if (!failure.isEmpty()) {
            QCOMPARE(test::failureOf(BackupFile::read(path)), failure);
            return;
        }
        const BackupFile::Contents contents = test::wait(BackupFile::read(path));
        QCOMPARE(contents.text, bytes);
        QVERIFY(contents.backup.document().isObject());
    }

    void lengthThatCannotBeReadFails_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << QStringLiteral("missing.json");
        QTest::newRow("folder") << QStringLiteral("folder.json");
    }

    void lengthThatCannotBeReadFails()
    {
        QFETCH(QString, name);
        QTemporaryDir folder;
        // Both rows get the folder, while missing.json is never created.
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("folder.json")));
        QCOMPARE(test::failureOf(BackupFile::read(folder.filePath(name))), QStringLiteral("备份文件过大或无法读取"));
    }

private:
    static QString validationFailure(const QByteArray &text)
    {
        try {
            (void)test::wait(LocalStore::validateBackup(text));
        } catch (const Failure &failure) {
            return failure.message();
        }
        // Reached only when validation throws nothing; the marker then becomes an expected failure
        // that no successful read can match.
        return QStringLiteral("(accepted)");
    }

    QByteArray m_backup;
};

QTEST_GUILESS_MAIN(TestBackupFile)
#include "tst_backup_file.moc"
