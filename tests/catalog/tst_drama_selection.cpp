/*
 * Checks how dramas are picked for a batch download and handed to the download page. Each toggle
 * brings its own SelectionRights, and its result tells a drama added, removed, silently ignored or
 * refused at the limit. The tests follow the chosen list through clearing, refreshing and the
 * hand-over, where the order of choice has to survive. The toaster and the navigator are shared
 * instances, so a test installs its recording version before it acts. The texts and layout of the
 * selection bar are checked separately, as plain functions of a count or a width.
 */
#include "catalog/drama_selection.h"
#include "store/local_store.h"
#include "support/drama_builder.h"
#include "support/fake_navigator.h"
#include "support/memory_preferences.h"
#include "support/scopes.h"
#include "support/test_support.h"
#include "ui/media_pages.h"
#include "ui/toaster.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Keeps each message with its duration instead of displaying it, so a test can check the exact
// text, the time and how often something was shown.
class RecordingToaster final : public Toaster
{
public:
    QList<QPair<QString, int>> shown;
    void show(const QString &message, int durationMs) override { shown << qMakePair(message, durationMs); }
};

// Rights that let a "hongguo" drama through: the user's right, the repository's support and a test
// of the source. A test spoils one of them to see the toggle ignored.
SelectionRights allowed()
{
    return {true, true, [](const QString &source) { return source == QStringLiteral("hongguo"); }};
}

// The number appears in both id and title: numbered(7) is "hongguo:d7" with the title "短剧7". Equal
// numbers therefore mean the same drama.
Drama numbered(int i)
{
    return makeDrama(QStringLiteral("hongguo:d%1").arg(i), QStringLiteral("短剧%1").arg(i));
}

// Reduces a list to its titles, so one comparison covers both content and order.
QStringList titles(const QList<Drama> &dramas)
{
    QStringList titles;
    for (const Drama &drama : dramas)
        titles << drama.title;
    return titles;
}

} // namespace

class TestDramaSelection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each refusing row breaks exactly one of the three conditions, so a check that went missing
    // can't hide behind another.
    void rightsGateEveryToggle_data()
    {
        QTest::addColumn<bool>("canDownload");
        QTest::addColumn<bool>("supportsDownloads");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("taken");
        QTest::newRow("allowed") << true << true << "hongguo" << true;
        QTest::newRow("no download right") << false << true << "hongguo" << false;
        QTest::newRow("repository without downloads") << true << false << "hongguo" << false;
        QTest::newRow("source not allowed") << true << true << "other" << false;
    }

    void rightsGateEveryToggle()
    {
        QFETCH(bool, canDownload);
        QFETCH(bool, supportsDownloads);
        QFETCH(QString, source);
        QFETCH(bool, taken);
        RecordingToaster toaster;
        test::InstanceScope<Toaster> installToaster(&toaster);
        DramaSelection selection;
        // Attached before the toggle, so an ignored one must leave the count at 0.
        QSignalSpy changed(&selection, &DramaSelection::changed);
        SelectionRights rights = allowed();
        rights.canDownload = canDownload;
        rights.supportsDownloads = supportsDownloads;

        const Drama drama = makeDrama(source + QStringLiteral(":1"), QStringLiteral("逆袭"), source);
        // Missing rights give Ignored, without a message. Refused is a separate result for a full
        // selection, which does tell the user.
        QCOMPARE(selection.toggle(drama, rights), taken ? DramaSelection::Toggle::Added : DramaSelection::Toggle::Ignored);
        // A toggle starts the mode only when it took the drama; a refused one shows nothing.
        QCOMPARE(selection.selecting(), taken);
        QCOMPARE(selection.count(), taken ? 1 : 0);
        QCOMPARE(changed.count(), taken ? 1 : 0);
        QVERIFY(toaster.shown.isEmpty());
    }

    // With 50 chosen, a chosen drama can still leave, and another joins only once there is room.
    void limitOfFifty()
    {
        RecordingToaster toaster;
        test::InstanceScope<Toaster> installToaster(&toaster);
        DramaSelection selection;
        // Takes numbers 0 to 49, so numbered(50) below is the 51st drama.
        for (int i = 0; i < DramaSelection::kLimit; ++i)
            QCOMPARE(selection.toggle(numbered(i), allowed()), DramaSelection::Toggle::Added);
        QCOMPARE(selection.count(), 50);

        QCOMPARE(selection.toggle(numbered(50), allowed()), DramaSelection::Toggle::Refused);
        QCOMPARE(selection.count(), 50);
        QVERIFY(!selection.contains(QStringLiteral("hongguo:d50")));
        // Exactly one message, shown for 4000 ms.
        QCOMPARE(toaster.shown, (QList<QPair<QString, int>>{{QStringLiteral("一次最多选择 50 部短剧，请分批下载"), 4000}}));

        // Works with the selection full, so a drama already chosen has to be recognised before the
        // limit is applied.
        QCOMPARE(selection.toggle(numbered(7), allowed()), DramaSelection::Toggle::Removed);
        QCOMPARE(selection.count(), 49);
        QCOMPARE(selection.toggle(numbered(50), allowed()), DramaSelection::Toggle::Added);
        QCOMPARE(selection.count(), 50);
        // A drama that joins later goes to the end and doesn't fill the gap number 7 left.
        QCOMPARE(selection.ids().constLast().toString(), QStringLiteral("hongguo:d50"));
        // Still the one message from the refusal: neither the removal nor the later addition shows
        // anything.
        QCOMPARE(toaster.shown.size(), 1);
    }

    void clearStaysCancelLeaves()
    {
        DramaSelection selection;
        for (int i = 0; i < 3; ++i)
            selection.toggle(numbered(i), allowed());
        // Clearing empties the list but keeps the mode, while cancel() below ends both.
        selection.clear();
        QVERIFY(selection.selecting());
        QCOMPARE(selection.count(), 0);

        // Gives cancel() something to drop; after clear() the list would be empty anyway.
        selection.toggle(numbered(4), allowed());
        selection.cancel();
        QVERIFY(!selection.selecting());
        QCOMPARE(selection.count(), 0);

        // "多选下载" starts the mode with nothing chosen.
        selection.start();
        QVERIFY(selection.selecting());
        QCOMPARE(selection.count(), 0);
    }

    void refreshReplacesInPlace()
    {
        DramaSelection selection;
        // Chosen out of numeric order, so a refresh that sorted the list or moved the updated
        // drama would be noticed.
        for (int i : {3, 1, 2})
            selection.toggle(numbered(i), allowed());
        // Attached after the toggles, so it counts only the signals of refresh().
        QSignalSpy changed(&selection, &DramaSelection::changed);

        Drama fresher = numbered(1);
        fresher.title = QStringLiteral("短剧1（全集）");
        fresher.episodes = 80;
        // Three cases in one call: number 9 isn't chosen and must not join, number 1 has new data,
        // and number 2 is unchanged. Number 3 is absent from the list and stays chosen.
        selection.refresh({numbered(9), fresher, numbered(2)});
        QCOMPARE(titles(selection.dramas()),
                 (QStringList{QStringLiteral("短剧3"), QStringLiteral("短剧1（全集）"), QStringLiteral("短剧2")}));
        QCOMPARE(selection.dramas().at(1).episodes, 80);
        QCOMPARE(selection.count(), 3);
        // One signal for the whole refresh, not one per drama passed in.
        QCOMPARE(changed.count(), 1);

        // The same data a second time changes nothing, so the count stays at 1.
        selection.refresh({fresher});
        QCOMPARE(changed.count(), 1);
    }

    void handOverInChoiceOrder()
    {
        test::FakeNavigator navigator;
        test::InstanceScope<PageNavigator> installNavigator(&navigator);
        LocalStore store{std::make_shared<MemoryPreferences>()};
        DramaSelection selection;
        for (int i : {5, 2, 8})
            selection.toggle(numbered(i), allowed());
        int paused = 0;

        // The callback runs once for an opened page. `paused` is captured by reference, which is
        // fine as the call is awaited here.
        test::wait(openBatchDownload(selection.dramas(), nullptr, &store, [&] { ++paused; }));
        QCOMPARE(paused, 1);
        QCOMPARE(navigator.pushes.size(), 1);
        const test::FakeNavigator::Pushed &pushed = navigator.pushes.constFirst();
        QCOMPARE(pushed.page, PageNavigator::page(u"Kavelin/Media", u"BatchDownloadScreen.qml"));
        // The list travels inside a BatchDownloadRequest stored in a QVariant. It is unpacked to
        // compare the order 5, 2, 8.
        const QList<Drama> handed = pushed.properties.value(QStringLiteral("request")).value<BatchDownloadRequest>().dramas;
        QCOMPARE(titles(handed), (QStringList{QStringLiteral("短剧5"), QStringLiteral("短剧2"), QStringLiteral("短剧8")}));
        QCOMPARE(pushed.properties.value(QStringLiteral("store")).value<QObject *>(), &store);
        // Coming back finds the same choice.
        QVERIFY(selection.selecting());
        QCOMPARE(selection.count(), 3);

        // Nothing chosen, no store, or a user without the download right: the page does not open.
        Json kidProfile = test::profileJson(QStringLiteral("kid"), QStringLiteral("孩子"), false);
        kidProfile["download"] = false;
        Json profiles = Json::array({test::profileJson(QStringLiteral("default"), QStringLiteral("管理员"), true), kidProfile});
        LocalStore kid{test::storedRecord(Json::object(
            {{"profiles", json::dump(profiles)}, {"forceLogin", false}, {"activeProfile", "kid"}}))};
        // Confirms the setup: if this user could download, the last call below would test nothing.
        QVERIFY(!kid.canDownload());
        // The three calls each lack one thing: dramas, a store, the right. Both counters must keep
        // their value of 1, so a page that doesn't open doesn't pause anything either.
        test::wait(openBatchDownload({}, nullptr, &store, [&] { ++paused; }));
        test::wait(openBatchDownload(selection.dramas(), nullptr, nullptr, [&] { ++paused; }));
        test::wait(openBatchDownload(selection.dramas(), nullptr, &kid, [&] { ++paused; }));
        QCOMPARE(navigator.pushes.size(), 1);
        QCOMPARE(paused, 1);
    }

    void barTexts_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        // With nothing chosen the bar explains what to do and names the limit; from there on it
        // shows the count and the next step.
        QTest::newRow("nothing chosen") << 0 << "点选要下载的短剧" << "最多 50 部";
        QTest::newRow("three") << 3 << "已选 3 部" << "下一步选择分集和画质";
    }

    void barTexts()
    {
        QFETCH(int, count);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QCOMPARE(SelectionBarRules::title(count), title);
        QCOMPARE(SelectionBarRules::detail(count), detail);
    }

    // Rows in pairs around each boundary. At normal text size 320 is the first width that fits
    // side by side. At width 400 a scale of 21 / 14 = 1.5 still fits, and 22 / 14, about 1.57,
    // doesn't. The values are written as floating point because QTest requires the streamed type
    // to match the qreal column.
    void barArrangement_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qreal>("textScale");
        QTest::addColumn<bool>("sideBySide");
        QTest::newRow("319") << 319.0 << 1.0 << false;
        QTest::newRow("320") << 320.0 << 1.0 << true;
        QTest::newRow("400, 14 scaled to 21") << 400.0 << 21.0 / 14 << true;
        QTest::newRow("400, 14 scaled to 22") << 400.0 << 22.0 / 14 << false;
    }

    void barArrangement()
    {
        QFETCH(qreal, width);
        QFETCH(qreal, textScale);
        QFETCH(bool, sideBySide);
        QCOMPARE(SelectionBarRules::sideBySide(width, textScale), sideBySide);
    }
};

// Runs on a QCoreApplication without a GUI, which is enough because the fake navigator only
// records the page it is asked to push.
QTEST_GUILESS_MAIN(TestDramaSelection)
#include "tst_drama_selection.moc"
