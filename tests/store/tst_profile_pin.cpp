/*
 * Checks the hashing of profile PINs against fixed reference values, then the check of an entered
 * PIN against a profile, and last the text comparison helper. The profile test reuses the first
 * reference row, so a change to the hash breaks both.
 */
#include "store/local_profiles.h"
#include "store/profile_pin.h"
#include "support/test_support.h"

#include <QTest>

class TestProfilePin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void goldenHashes_data()
    {
        // Reference values from an independent PBKDF2-HMAC-SHA256 implementation.
        QTest::addColumn<QString>("pin");
        // Salts are 32 hex digits and hashes 64, which is 32 bytes.
        QTest::addColumn<QString>("salt");
        QTest::addColumn<QString>("hash");
        QTest::newRow("digits") << "123456" << "0123456789abcdef0123456789abcdef"
                                << "a4eb55a2638441f2f1e666d302b52c5a861705f99090eda31a0329a1b495e7fb";
        QTest::newRow("chinese") << "密码安全123" << "ffffffffffffffffffffffffffffffff"
                                 << "cea7128610b6941e3d4ce709834b7085e138a8a7b35894b81f570458366f9b55";
    }

    void goldenHashes()
    {
        QFETCH(QString, pin);
        QFETCH(QString, salt);
        QFETCH(QString, hash);
        QCOMPARE(test::wait(hashProfilePin(pin, salt)), hash);
    }

    // A profile without a PIN hash accepts any input, even none. Once salt and hash are set, only
    // "123456" passes; a near miss and an empty PIN are refused.
    void checkAgainstAProfile()
    {
        LocalProfile open = LocalProfile::administrator();
        QVERIFY(test::wait(checkProfilePin(open, QString())));
        QVERIFY(test::wait(checkProfilePin(open, QStringLiteral("anything"))));
        LocalProfile locked = open;
        locked.salt = QStringLiteral("0123456789abcdef0123456789abcdef");
        locked.pinHash = QStringLiteral("a4eb55a2638441f2f1e666d302b52c5a861705f99090eda31a0329a1b495e7fb");
        QVERIFY(test::wait(checkProfilePin(locked, QStringLiteral("123456"))));
        QVERIFY(!test::wait(checkProfilePin(locked, QStringLiteral("123457"))));
        QVERIFY(!test::wait(checkProfilePin(locked, QString())));
    }

    // Covers a difference in the last character, a longer text with an equal start, and two empty
    // texts.
    void constantTimeComparison()
    {
        QVERIFY(constantTimeEquals(QStringLiteral("abc"), QStringLiteral("abc")));
        QVERIFY(!constantTimeEquals(QStringLiteral("abc"), QStringLiteral("abd")));
        QVERIFY(!constantTimeEquals(QStringLiteral("abc"), QStringLiteral("abcd")));
        QVERIFY(constantTimeEquals(QString(), QString()));
    }
};

QTEST_GUILESS_MAIN(TestProfilePin)
#include "tst_profile_pin.moc"
