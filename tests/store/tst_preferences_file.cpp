/*
 * Runs PreferencesFile against real files in a temporary directory and checks both what it serves
 * in memory and what reaches the disk. Most tests write through one instance, wait for the
 * returned task with test::wait, then open a second instance on the same path, so the values seen
 * there can only have come from the file. The interposed rename below lets one test break the last
 * step of a write on demand. The directory is shared by the whole run, so init() has to empty it
 * before each test.
 */
#include "core/failures.h"
#include "core/json.h"
#include "store/preferences_file.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <limits>

namespace {
// Atomic because the rename may run on another thread than the test that sets the flag and reads
// the count.
std::atomic<bool> g_failRename{false};
std::atomic<int> g_renames{0};
} // namespace

// Makes the final rename of a whole-file write fail, as a full or read-only directory or a file held open would,
// while everything before it (temporary sibling, write, flush) runs for real.
extern "C" int rename(const char *from, const char *to) noexcept
{
    using Rename = int (*)(const char *, const char *);
    // RTLD_NEXT finds the definition after this one in the search order; calling rename directly
    // would recurse into this function.
    static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    // Counted before the failure check, so a refused attempt still proves that the store got as
    // far as renaming.
    ++g_renames;
    if (g_failRename) {
        // Callers that see -1 look at errno for the reason, so a failure has to set both.
        errno = EIO;
        return -1;
    }
    return real(from, to);
}

namespace {

// A file that is missing or cannot be opened gives an empty array, the same as an empty file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed check in here marks the test as failed but returns only from this helper; the calling
// test goes on.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TestPreferencesFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The same path on each call, so several stores in one test share one file.
    QString path() const { return m_dir.filePath(QStringLiteral("preferences.json")); }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. Hidden files are listed too,
    // so leftovers with a leading dot go as well; subfolders stay.
    void init()
    {
        QDir dir(m_dir.path());
        for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden))
            dir.remove(name);
        // A check that fails while the flag is set returns early, past the line that clears it;
        // without this reset the next tests would fail too.
        g_failRename = false;
    }

    // Writes a map key by key, then compares a second store with that map by key list, type and
    // value.
    void everyTypeSurvivesAReopen()
    {
        PreferenceMap expected;
        // Mixes characters that JSON must escape with multi-byte ones. The space after \x01 ends
        // the escape; without it the "e" of "end" would be read as another hex digit.
        expected.insert(QStringLiteral("text"),
                        PreferenceValue::fromText(QStringLiteral("短剧 \"引号\" \\ 换行\n制表\t控制\x01 end")));
        expected.insert(QStringLiteral("empty"), PreferenceValue::fromText(QString()));
        expected.insert(QStringLiteral("flag"), PreferenceValue::fromBool(false));
        // The 64-bit limits need exact integers: through a double, 9223372036854775807 would come
        // back as 9223372036854775808.
        expected.insert(QStringLiteral("max"), PreferenceValue::fromInteger(std::numeric_limits<qint64>::max()));
        expected.insert(QStringLiteral("min"), PreferenceValue::fromInteger(std::numeric_limits<qint64>::min()));
        expected.insert(QStringLiteral("tenth"), PreferenceValue::fromDouble(0.1));
        // A whole double written without its kind would read back as the integer 3; the type
        // comparison below catches that.
        expected.insert(QStringLiteral("whole"), PreferenceValue::fromDouble(3.0));
        expected.insert(QStringLiteral("tiny"), PreferenceValue::fromDouble(-2.5e-300));
        expected.insert(QStringLiteral("list"), PreferenceValue::fromTextList({QStringLiteral("甲"), QString(),
                                                                               QStringLiteral("a\"b")}));
        expected.insert(QStringLiteral("键 with \"quote\""), PreferenceValue::fromBool(true));
        expected.insert(QStringLiteral("gone"), PreferenceValue::fromText(QStringLiteral("x")));
        {
            // This scope destroys the writing store before the file is opened again.
            PreferencesFile preferences(path());
            for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
                QVERIFY(test::wait(preferences.write(it.key(), *it)));
            QVERIFY(test::wait(preferences.remove(QStringLiteral("gone"))));
        }
        expected.remove(QStringLiteral("gone"));

        const PreferencesFile reopened(path());
        QVERIFY(!reopened.readFailure());
        // Comparing the key lists also finds keys that should be gone, which the loop over the
        // expected map would miss.
        QCOMPARE(reopened.keys(), expected.keys());
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
            const auto value = reopened.value(it.key());
            QVERIFY2(value.has_value(), qPrintable(it.key()));
            QCOMPARE(int(value->type()), int(it->type()));
            QVERIFY2(*value == *it, qPrintable(it.key()));
        }
        QCOMPARE(std::signbit(reopened.value(QStringLiteral("tiny"))->doubleValue()), true);
    }

    // Every character, at every offset within a word of the fast path, reads back as itself.
    void jsonTextReadsBackExactly()
    {
        // Built from a count and a character because NUL would end a plain literal; the loop adds
        // 1 to 127, which makes 128 bytes.
        QByteArray ascii(1, '\0');
        for (int c = 1; c < 128; ++c)
            ascii += char(c);
        for (int offset = 0; offset < 9; ++offset) {
            for (qsizetype at = 0; at < ascii.size(); ++at) {
                // Rotates the 128 characters so that each one takes its turn right after the
                // padding: at 34 the quote comes first and characters 0 to 33 follow the Chinese
                // text.
                const QByteArray text = QByteArray(offset, 'a') + ascii.mid(at) + "短剧" + ascii.left(at) + "尾";
                // The leading "x" shows that the text is appended to what is there; it is taken
                // off again for the size and the parse.
                QByteArray encoded("x");
                appendJsonText(encoded, text);
                QCOMPARE(encoded.size() - 1, jsonTextSize(text));
                const Json parsed = Json::parse(encoded.mid(1).toStdString());
                QCOMPARE(QByteArray::fromStdString(parsed.get<std::string>()), text);
            }
        }
    }

    // JSON has no notation for NaN or infinity. The refusal must leave no trace: no file is
    // created and the key is not served from memory either.
    void nonFiniteDoubleIsRefused()
    {
        PreferencesFile preferences(path());
        QVERIFY(!test::wait(preferences.setDouble(QStringLiteral("d"), std::nan(""))));
        QVERIFY(!test::wait(preferences.setDouble(QStringLiteral("d"), std::numeric_limits<double>::infinity())));
        QVERIFY(!QFile::exists(path()));
        QVERIFY(!preferences.value(QStringLiteral("d")));
    }

    void missingFolderIsCreated()
    {
        const QString nested = m_dir.filePath(QStringLiteral("a/b/preferences.json"));
        PreferencesFile preferences(nested);
        QVERIFY(test::wait(preferences.setBool(QStringLiteral("k"), true)));
        QCOMPARE(PreferencesFile(nested).value(QStringLiteral("k")), PreferenceValue::fromBool(true));
    }

    void damagedFileIsKeptAndNeverEmptied_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        PreferenceMap good;
        good.insert(QStringLiteral("localSnapshot.v1"), PreferenceValue::fromText(QStringLiteral("{\"version\":1}")));
        good.insert(QStringLiteral("n"), PreferenceValue::fromInteger(7));
        // A real encoding cut in half stands for a write that stopped midway.
        const QByteArray whole = PreferencesFile::encode(good);
        QTest::newRow("torn") << whole.left(whole.size() / 2);
        QTest::newRow("empty") << QByteArray();
        // The explicit length of 9 is needed because the first byte is NUL, where a C string would
        // end.
        QTest::newRow("not json") << QByteArray("\x00\x01garbage", 9);
        QTest::newRow("foreign json") << QByteArray(R"({"theme":"dark"})");
        QTest::newRow("wrong version") << QByteArray(R"({"kind":"kavelin.preferences","version":2,"values":{}})");
        QTest::newRow("unknown value type")
            << QByteArray(R"({"kind":"kavelin.preferences","version":1,"values":{"k":{"blob":"x"}}})");
        QTest::newRow("wrong value kind")
            << QByteArray(R"({"kind":"kavelin.preferences","version":1,"values":{"k":{"integer":"7"}}})");
        QTest::newRow("invalid utf-8")
            << QByteArray("{\"kind\":\"kavelin.preferences\",\"version\":1,\"values\":{\"k\":{\"text\":\"\xff\"}}}");
        QTest::newRow("nested too deep") << QByteArray::fromStdString(test::deeplyNested(
            R"({"values":{"k":)", R"(},"kind":"kavelin.preferences","version":1})"));
    }

    // Opening damaged bytes serves no values and reports the failure, but leaves the file alone.
    // Only the first write that adds a value moves the bytes to ".damaged" and starts a new file
    // holding just that value.
    void damagedFileIsKeptAndNeverEmptied()
    {
        QFETCH(QByteArray, bytes);
        writeBytes(path(), bytes);

        PreferencesFile preferences(path());
        QVERIFY(preferences.readFailure().has_value());
        QVERIFY(preferences.values().isEmpty());
        QVERIFY_THROWS_EXCEPTION(FormatError, test::wait(preferences.reload()));
        // Removing from a store that serves nothing must not replace the file.
        QVERIFY(test::wait(preferences.remove(QStringLiteral("k"))));
        QCOMPARE(readAll(path()), bytes);
        QVERIFY(!QFile::exists(path() + QStringLiteral(".damaged")));

        QVERIFY(test::wait(preferences.setString(QStringLiteral("fresh"), QStringLiteral("v"))));
        QCOMPARE(readAll(path() + QStringLiteral(".damaged")), bytes);
        QVERIFY(!preferences.readFailure());
        const PreferencesFile reopened(path());
        QVERIFY(!reopened.readFailure());
        QCOMPARE(reopened.keys(), QStringList{QStringLiteral("fresh")});
    }

    // Two rounds of damage must give two copies: the first takes ".damaged", the second finds that
    // name in use and takes ".damaged.2".
    void anOlderDamagedCopyIsNotOverwritten()
    {
        writeBytes(path(), "first damage");
        {
            PreferencesFile preferences(path());
            QVERIFY(test::wait(preferences.setBool(QStringLiteral("k"), true)));
        }
        writeBytes(path(), "second damage");
        PreferencesFile preferences(path());
        QVERIFY(test::wait(preferences.setBool(QStringLiteral("k"), true)));
        QCOMPARE(readAll(path() + QStringLiteral(".damaged")), QByteArray("first damage"));
        QCOMPARE(readAll(path() + QStringLiteral(".damaged.2")), QByteArray("second damage"));
    }

    void failedRenameLeavesThePreviousFileWhole()
    {
        PreferencesFile preferences(path());
        // 200,000 characters of three UTF-8 bytes each, so about 600 kB have to survive the failed
        // replacement.
        QVERIFY(test::wait(preferences.setString(QStringLiteral("record"), QString(200000, u'甲'))));
        const QByteArray before = readAll(path());

        g_failRename = true;
        const int renames = g_renames;
        QVERIFY(!test::wait(preferences.setString(QStringLiteral("record"), QString(300000, u'乙'))));
        g_failRename = false;
        // Shows that the write failed at the interposed rename and not at some earlier step.
        QVERIFY(g_renames > renames);

        QCOMPARE(readAll(path()), before);
        // The value in memory must fall back too, or the store would serve a record that the file
        // does not hold.
        QCOMPARE(preferences.value(QStringLiteral("record"))->text(), QString(200000, u'甲'));
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("preferences.json")});
        QCOMPARE(PreferencesFile(path()).value(QStringLiteral("record"))->text(), QString(200000, u'甲'));
        // The failure left nothing behind that stops the next write.
        QVERIFY(!test::wait(preferences.reload()));
        QVERIFY(test::wait(preferences.setString(QStringLiteral("record"), QStringLiteral("丙"))));
        QCOMPARE(PreferencesFile(path()).value(QStringLiteral("record"))->text(), QStringLiteral("丙"));
    }

    // A kill between the write and the rename leaves a whole copy of the record, PIN hashes included.
    void aCopyACrashLeftIsRemovedOnOpen()
    {
        {
            PreferencesFile preferences(path());
            QVERIFY(test::wait(preferences.setString(QStringLiteral("record"), QStringLiteral("甲"))));
        }
        // The leftover holds a different value, so serving it instead of the real file would show.
        writeBytes(path() + QStringLiteral(".writing"), "{\"record\":{\"t\":\"s\",\"v\":\"乙\"}}");
        const PreferencesFile reopened(path());
        QCOMPARE(reopened.value(QStringLiteral("record"))->text(), QStringLiteral("甲"));
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("preferences.json")});
    }

    // reload() gives true only if the file differs from what this instance last read or wrote. Its
    // own write is therefore no change, while the other instance's write is.
    void reloadReadsOnlyWhatChanged()
    {
        PreferencesFile mine(path());
        PreferencesFile other(path());
        QVERIFY(!test::wait(mine.reload()));

        QVERIFY(test::wait(other.setInteger(QStringLiteral("n"), 1)));
        QVERIFY(!test::wait(other.reload()));
        QVERIFY(test::wait(mine.reload()));
        QCOMPARE(mine.value(QStringLiteral("n")), PreferenceValue::fromInteger(1));
        QVERIFY(!test::wait(mine.reload()));

        QVERIFY(test::wait(mine.setInteger(QStringLiteral("n"), 2)));
        QVERIFY(!test::wait(mine.reload()));
        QVERIFY(test::wait(other.reload()));
        QCOMPARE(other.value(QStringLiteral("n")), PreferenceValue::fromInteger(2));

        // A deleted file counts as a change and reads as an empty store without a failure, unlike
        // a file that exists with no bytes in it.
        QFile::remove(path());
        QVERIFY(test::wait(mine.reload()));
        QVERIFY(mine.values().isEmpty());
        QVERIFY(!mine.readFailure());
    }

    // All three writes are started before the first is awaited. Key "a" is set to 1 and then 3, so
    // any reordering of those two would leave 1 in the file.
    void writesLandInCallOrder()
    {
        PreferencesFile preferences(path());
        auto first = preferences.setInteger(QStringLiteral("a"), 1);
        auto second = preferences.setInteger(QStringLiteral("b"), 2);
        auto third = preferences.setInteger(QStringLiteral("a"), 3);
        QVERIFY(test::wait(std::move(first)));
        QVERIFY(test::wait(std::move(second)));
        QVERIFY(test::wait(std::move(third)));
        const PreferencesFile reopened(path());
        QCOMPARE(reopened.value(QStringLiteral("a")), PreferenceValue::fromInteger(3));
        QCOMPARE(reopened.value(QStringLiteral("b")), PreferenceValue::fromInteger(2));
    }
};

// Generates a main() with a QCoreApplication, so no display is needed. The moc output is included
// after the class because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPreferencesFile)
#include "tst_preferences_file.moc"
