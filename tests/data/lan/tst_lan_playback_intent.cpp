/*
 * Checks the value that hands playback over to another device: its identity digest, its JSON form,
 * and the push call that receives it through callbacks. The first two tests build intents through
 * one helper with a fixed drama, so results differ only by what a test changes. The last passes
 * callbacks that record being called and expects none of them to run.
 */
#include "data/lan/lan_json.h"
#include "data/lan/lan_playback_intent.h"
#include "data/lan/lan_sync_models.h"
#include "support/drama_builder.h"

#include <QTest>

// The hand-off intent's identity and wire form.
namespace {

LanPlaybackIntent intent(const QString &episodeId, int episode, double position)
{
    LanPlaybackIntent value;
    value.drama = makeDrama(QStringLiteral("hongguo:42"), QStringLiteral("重生之我在短剧"));
    value.episodeId = episodeId;
    value.episode = episode;
    value.position = position;
    return value;
}

} // namespace

class TestLanPlaybackIntent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The digest of the canonical [drama id, episode id, episode number]: peers compute it the same way.
    void theIdentityIsTheEpisodeWhateverThePosition()
    {
        // The expected digest is spelled out as literal JSON text, so a change in field order,
        // spacing or number format fails here. Position stays out of it: 12.5 and 300 give the
        // same identity.
        const LanPlaybackIntent a = intent(QStringLiteral("e3"), 3, 12.5);
        QCOMPARE(a.identity(), lanSha256(R"(["hongguo:42","e3",3])"));
        QCOMPARE(intent(QStringLiteral("e3"), 3, 300).identity(), a.identity());
        QVERIFY(intent(QStringLiteral("e3"), 4, 12.5).identity() != a.identity());
        // An empty episode id still counts towards the digest, so it must not match "e3" with the
        // same number.
        QVERIFY(intent(QString(), 3, 12.5).identity() != a.identity());
        LanPlaybackIntent other = a;
        other.drama.id = QStringLiteral("hongguo:43");
        QVERIFY(other.identity() != a.identity());
    }

    void theWireFormCarriesTheCompactDrama()
    {
        LanPlaybackIntent value = intent(QString(), 7, 30);
        // 5000 characters of three UTF-8 bytes make 15000 bytes, enough for compaction to shorten;
        // the size check below compares bytes on both sides.
        value.drama.description = QString(5000, u'长');
        const Json json = value.toJson();
        QCOMPARE(json.size(), size_t(5));
        QVERIFY(json["drama"] == lanCompactDrama(value.drama).toJson());
        QVERIFY(json["drama"]["description"].get<std::string>().size() < value.drama.description.toStdString().size());
        QCOMPARE(json["drama"]["id"].get<std::string>(), std::string("hongguo:42"));
        QVERIFY(json["episodeId"] == "");
        QVERIFY(json["episode"].is_number_integer());
        QCOMPARE(json["episode"].get<int>(), 7);
        // A real even when whole.
        QVERIFY(json["position"].is_number_float());
        QCOMPARE(json["position"].get<double>(), 30.0);
        QVERIFY(json["playing"] == true);
    }

    // Without the LAN screens no device is chosen: nothing runs, nothing fails.
    void theDefaultPushChoosesNoDevice()
    {
        bool asked = false;
        // The three callbacks set one shared flag, so a single check at the end covers them all.
        LanPushRequest request;
        request.intent = [&] {
            asked = true;
            return LanPlaybackIntent();
        };
        request.onStarted = [&]() -> QCoro::Task<> {
            asked = true;
            co_return;
        };
        request.isCurrent = [&] {
            asked = true;
            return true;
        };
        auto task = showLanPush(nullptr, std::move(request));
        // Ready straight after the call, with no event loop turn: the coroutine finished without
        // suspending.
        QVERIFY(task.isReady());
        QVERIFY(!asked);
    }
};

QTEST_GUILESS_MAIN(TestLanPlaybackIntent)
#include "tst_lan_playback_intent.moc"
