/*
 * Checks how PlaybackPreferences and DownloadPreferences are read from JSON and written back. Both
 * readers fill missing fields with defaults and reject a bad value with a FormatError, so the
 * whole record is refused and not just the field. The video enhancement nested in the playback
 * record is the exception and falls back to its defaults.
 */
#include "store/download_preferences.h"
#include "core/failures.h"
#include "store/playback_preferences.h"

#include <QTest>

class TestPreferenceRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The speed and quality columns matter only in valid rows. Quality is accepted up to 4320 and
    // refused at 4321 and -1. A whole number is fine for speed, but 720.0 is refused as quality
    // because JSON reads it as a fractional type.
    void playbackReader_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<double>("speed");
        QTest::addColumn<int>("quality");
        QTest::newRow("empty") << "{}" << true << 1.0 << 0;
        QTest::newRow("integer speed") << R"({"speed":2})" << true << 2.0 << 0;
        QTest::newRow("quarter speed") << R"({"speed":0.75,"quality":720})" << true << 0.75 << 720;
        QTest::newRow("largest quality") << R"({"quality":4320})" << true << 1.0 << 4320;
        QTest::newRow("speed not offered") << R"({"speed":1.1})" << false << 0.0 << 0;
        QTest::newRow("speed as text") << R"({"speed":"2"})" << false << 0.0 << 0;
        QTest::newRow("quality too high") << R"({"quality":4321})" << false << 0.0 << 0;
        QTest::newRow("negative quality") << R"({"quality":-1})" << false << 0.0 << 0;
        QTest::newRow("fractional quality") << R"({"quality":720.0})" << false << 0.0 << 0;
        QTest::newRow("flag as text") << R"({"danmaku":"true"})" << false << 0.0 << 0;
        QTest::newRow("not an object") << R"([])" << false << 0.0 << 0;
    }

    void playbackReader()
    {
        QFETCH(QString, stored);
        QFETCH(bool, valid);
        QFETCH(double, speed);
        QFETCH(int, quality);
        // One test serves both outcomes: reaching the line after the reader requires a valid row,
        // and landing in the handler requires an invalid one. No row turns a flag off, so all
        // three must come out true.
        try {
            const auto preferences = PlaybackPreferences::fromJson(Json::parse(stored.toStdString()));
            QVERIFY(valid);
            QCOMPARE(preferences.speed, speed);
            QCOMPARE(preferences.quality, quality);
            QVERIFY(preferences.autoAdvance && preferences.danmaku && preferences.preload);
        } catch (const FormatError &e) {
            QVERIFY(!valid);
            QCOMPARE(e.message(), QStringLiteral("播放偏好无效"));
        }
    }

    // An unknown mode becomes Off while the valid content beside it is kept, so each field falls
    // back on its own. A plain text in place of the object gives the defaults, also inside a
    // playback record.
    void enhancementNeverFails()
    {
        using P = VideoEnhancementPreferences;
        QVERIFY(P::fromJson(Json("economy")) == P());
        QVERIFY(P::fromJson(Json{{"mode", "turbo"}, {"content", "animation"}}) == P(P::Mode::Off, P::Content::Animation));
        QVERIFY(P::fromJson(Json{{"mode", "quality"}}) == P(P::Mode::Quality, P::Content::Automatic));
        const auto stored = PlaybackPreferences::fromJson(Json{{"enhancement", "quality"}});
        QVERIFY(stored.enhancement == P());
    }

    void playbackRoundTrip()
    {
        PlaybackPreferences preferences;
        preferences.speed = 1.5;
        preferences.quality = 1080;
        preferences.danmaku = false;
        preferences.enhancement = {VideoEnhancementPreferences::Mode::Economy,
                                   VideoEnhancementPreferences::Content::General};
        const Json written = preferences.toJson();
        // Compares the exact text, which fixes the field names and their order as well as the
        // values. Reading it back must then give an equal object.
        QCOMPARE(QString::fromStdString(json::dump(written)),
                 QStringLiteral(R"({"speed":1.5,"quality":1080,"autoAdvance":true,"danmaku":false,"preload":true,)"
                                R"("enhancement":{"mode":"economy","content":"general"}})"));
        QVERIFY(PlaybackPreferences::fromJson(written) == preferences);
    }

    // Unlike playback, null counts as missing here, and 1440 is refused although it lies below the
    // accepted 1080P-and-up range of playback. The huge number does not fit an int and must be
    // refused, not cut down.
    void downloadReader_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("quality");
        QTest::addColumn<bool>("includeVip");
        QTest::newRow("empty") << "{}" << true << 0 << false;
        QTest::newRow("nulls") << R"({"quality":null,"includeVip":null})" << true << 0 << false;
        QTest::newRow("720 with vip") << R"({"quality":720,"includeVip":true})" << true << 720 << true;
        QTest::newRow("1440") << R"({"quality":1440})" << false << 0 << false;
        QTest::newRow("huge") << R"({"quality":9999999999999})" << false << 0 << false;
        QTest::newRow("quality as text") << R"({"quality":"720"})" << false << 0 << false;
        QTest::newRow("vip as number") << R"({"includeVip":1})" << false << 0 << false;
    }

    void downloadReader()
    {
        QFETCH(QString, stored);
        QFETCH(bool, valid);
        QFETCH(int, quality);
        QFETCH(bool, includeVip);
        try {
            const auto preferences = DownloadPreferences::fromJson(Json::parse(stored.toStdString()));
            QVERIFY(valid);
            QCOMPARE(preferences.quality, quality);
            QCOMPARE(preferences.includeVip, includeVip);
        } catch (const FormatError &e) {
            QVERIFY(!valid);
            QCOMPARE(e.message(), QStringLiteral("下载偏好无效"));
        }
    }

    void downloadLabels()
    {
        // Quality 0 stands for the automatic choice and has its own label; other values show the
        // number followed by P.
        QCOMPARE(DownloadPreferences(0, false).qualityLabel(), QStringLiteral("自动 · 优先高清"));
        QCOMPARE(DownloadPreferences(720, false).qualityLabel(), QStringLiteral("720P"));
        QCOMPARE(QString::fromStdString(json::dump(DownloadPreferences(1080, true).toJson())),
                 QStringLiteral(R"({"quality":1080,"includeVip":true})"));
    }
};

QTEST_GUILESS_MAIN(TestPreferenceRecords)
#include "tst_preference_records.moc"
