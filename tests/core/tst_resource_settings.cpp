/*
 * Checks how resource settings are read from JSON and written back. Reading is lenient towards
 * absent, null and odd numeric values, but throws FormatError for a text field of another type.
 * Two notices, warning and systemProxyStatus, travel one way: they are read and kept in copies,
 * yet left out of what is written. Expected texts are compared as dumped JSON, so the order of the
 * keys counts too.
 */
#include "core/failures.h"
#include "support/record_test_support.h"
#include "core/resource_settings.h"

#include <QTest>

class TestResourceSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromJson_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("written");
        // An absent key and a null one read alike: mode auto, empty url, zero counts and a false
        // flag, with all six keys written out.
        QTest::newRow("empty: auto") << QByteArray("{}")
                                     << QByteArray(R"({"proxyMode":"auto","proxyUrl":"","catalogConcurrency":0,"catalogIntervalMs":0,"downloadConcurrency":0,"downloadBySource":false})");
        QTest::newRow("nulls") << QByteArray(R"({"proxyMode":null,"downloadBySource":null,"catalogConcurrency":null})")
                               << QByteArray(R"({"proxyMode":"auto","proxyUrl":"","catalogConcurrency":0,"catalogIntervalMs":0,"downloadConcurrency":0,"downloadBySource":false})");
        // Counts accept text and fractions: "4" becomes 4, and 250.9 is cut to 250, not rounded to
        // 251.
        QTest::newRow("core's notices not written")
            << QByteArray(R"({"downloadBySource":true,"warning":"w","systemProxyStatus":"无","proxyUrl":"10.0.0.1:8080","proxyMode":"manual","catalogConcurrency":"4","catalogIntervalMs":250.9,"downloadConcurrency":3})")
            << QByteArray(R"({"proxyMode":"manual","proxyUrl":"10.0.0.1:8080","catalogConcurrency":4,"catalogIntervalMs":250,"downloadConcurrency":3,"downloadBySource":true})");
        // The flag is stricter than the counts: the text "true" is not the boolean and reads as
        // false.
        QTest::newRow("flag only for true")
            << QByteArray(R"({"proxyMode":"direct","downloadBySource":"true"})")
            << QByteArray(R"({"proxyMode":"direct","proxyUrl":"","catalogConcurrency":0,"catalogIntervalMs":0,"downloadConcurrency":0,"downloadBySource":false})");
    }

    void fromJson()
    {
        QFETCH(QByteArray, text);
        const ResourceSettings settings = ResourceSettings::fromJson(Json::parse(text.constData()));
        QTEST(QByteArray(json::dump(settings.toJson()).c_str()), "written");
        // Reading back what was written must change nothing, and the notices must come back empty
        // because they were not in it.
        const ResourceSettings reread = ResourceSettings::fromJson(settings.toJson());
        QCOMPARE(json::dump(reread.toJson()), json::dump(settings.toJson()));
        QVERIFY(reread.warning.isEmpty() && reread.systemProxyStatus.isEmpty());
    }

    void notices()
    {
        const ResourceSettings settings =
            ResourceSettings::fromJson(j(R"({"warning":"代理不可用","systemProxyStatus":"未检测到"})"));
        QCOMPARE(settings.warning, QStringLiteral("代理不可用"));
        QCOMPARE(settings.systemProxyStatus, QStringLiteral("未检测到"));
        // An edited copy keeps the notices, which are still not sent back.
        ResourceSettings edited = settings;
        edited.downloadConcurrency = 5;
        QCOMPARE(edited.warning, settings.warning);
        QCOMPARE(json::dump(edited.toJson()["downloadConcurrency"]), std::string("5"));
        QVERIFY(json::dump(edited.toJson()).find("代理不可用") == std::string::npos);
    }

    void fails_data()
    {
        QTest::addColumn<QByteArray>("text");
        // A number, boolean or list is not turned into text here, unlike null, which gives the
        // default.
        QTest::newRow("mode number") << QByteArray(R"({"proxyMode":1})");
        QTest::newRow("url bool") << QByteArray(R"({"proxyUrl":true})");
        QTest::newRow("warning list") << QByteArray(R"({"warning":[]})");
        QTest::newRow("not an object") << QByteArray("[]");
    }

    void fails()
    {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)ResourceSettings::fromJson(Json::parse(text.constData())));
    }
};

QTEST_GUILESS_MAIN(TestResourceSettings)

#include "tst_resource_settings.moc"
