/*
 * Drives the picker directly, without any view: a detail and preferences give it a starting
 * selection, actions change it, and the test reads back the count, the flags and the ordered
 * selection. Messages go to a toaster shared by the whole process, so it is cleared before each
 * test and data row. For submission the handler's reply is held open, which lets the test act on
 * the picker while it is busy and then choose the outcome.
 */
#include "media/download_picker.h"

#include "core/completion.h"
#include "core/failures.h"
#include "support/drama_builder.h"
#include "support/test_support.h"
#include "ui/toaster.h"

#include <QTest>

// The picker's choices: where it starts, the 500 bound and its messages, VIP episodes and their hint, the order
// and quality of what it hands over, and a submission to a handler that fails or succeeds.
namespace {

// Shown when a single tick would exceed the bound; the text below it belongs to selecting
// everything and having the rest cut off.
const QString kBound = QStringLiteral("一次最多加入 500 集，请分批下载");
const QString kFirst500 = QStringLiteral("已选前 500 集；可清空后按分组选择其他集数，或从发现页使用整剧批量下载");

// Episodes after `free` are VIP: -1 means none are, and 0 makes the whole drama VIP.
DramaDetail detailOf(int count, int free = -1)
{
    return makeDetail(makeDrama(QStringLiteral("hongguo:1")), count, free);
}

// Adapts a completion to the task type a handler returns. The parameter is taken by value, so the
// coroutine keeps its own copy for as long as it is suspended.
QCoro::Task<> answered(Completion<void> reply)
{
    co_await reply;
}

QList<qint64> numbersOf(const QList<Episode> &episodes)
{
    QList<qint64> numbers;
    for (const Episode &episode : episodes)
        numbers << episode.number;
    return numbers;
}

} // namespace

class TestDownloadPicker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every test function and data row. Without it a toast from one row
    // would still be there in the next.
    void init() { Toaster::instance().dismiss(); }

    // What each action leaves chosen and says; "-" steps are run in order on one picker.
    void selections_data()
    {
        QTest::addColumn<int>("episodes");
        QTest::addColumn<int>("free"); // -1: no VIP
        QTest::addColumn<bool>("includeVip");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<bool>("vipHint");

        QTest::newRow("opens with the first 500") << 620 << -1 << false << QStringList{} << 500 << "" << false;
        // The tick is refused and the selection stays as it was; the 600th does not push out
        // another.
        QTest::newRow("a 501st refused") << 620 << -1 << false << QStringList{"toggle 600"} << 500 << kBound << false;
        // Taking one off makes room, 500 - 1 + 1, so the bound is reached but not exceeded and
        // nothing is said.
        QTest::newRow("one off, another on") << 620 << -1 << false << QStringList{"toggle 1", "toggle 600"} << 500 << "" << false;
        // The opening selection is cut to 500 silently; the message comes when the user asks for
        // everything and gets less.
        QTest::newRow("all takes the first 500") << 620 << -1 << false << QStringList{"clear", "all"} << 500 << kFirst500 << false;
        QTest::newRow("all of few, no message") << 30 << -1 << false << QStringList{"clear", "all"} << 30 << "" << false;
        QTest::newRow("VIP start unselected") << 30 << 20 << false << QStringList{} << 20 << "" << false;
        QTest::newRow("VIP included by the preferences") << 30 << 20 << true << QStringList{} << 30 << "" << true;
        // The preference decides the start, not what may be ticked: 20 free ones plus episode 25
        // make 21.
        QTest::newRow("ticking a VIP one shows the hint") << 30 << 20 << false << QStringList{"toggle 25"} << 21 << "" << true;
        QTest::newRow("only free ones") << 30 << 20 << true << QStringList{"free"} << 20 << "" << false;
        // Nothing qualifies, so the selection becomes empty and submitting is disabled.
        QTest::newRow("only free of an all-VIP drama") << 12 << 0 << true << QStringList{"free"} << 0 << "" << false;
        QTest::newRow("clear") << 30 << -1 << false << QStringList{"clear"} << 0 << "" << false;
    }

    void selections()
    {
        QFETCH(int, episodes);
        QFETCH(int, free);
        QFETCH(bool, includeVip);
        QFETCH(QStringList, steps);
        QFETCH(int, count);
        QFETCH(QString, toast);
        QFETCH(bool, vipHint);

        DownloadPicker picker;
        picker.setDetail(detailOf(episodes, free));
        // Comes after the detail and still decides the starting selection: with VIP included, all
        // 30 are chosen instead of 20.
        picker.setPreferences(DownloadPreferences(720, includeVip));
        for (const QString &step : std::as_const(steps)) {
            const QStringList words = step.split(u' ');
            // Steps name episode numbers while the picker takes zero-based indexes, so "toggle
            // 600" ticks index 599.
            if (words.first() == u"toggle")
                picker.toggle(words.at(1).toInt() - 1);
            else if (words.first() == u"all")
                picker.selectAll();
            else if (words.first() == u"free")
                picker.selectNonVip();
            else
                picker.clear();
        }
        QCOMPARE(picker.count(), count);
        QCOMPARE(picker.canSubmit(), count > 0);
        QCOMPARE(Toaster::instance().message(), toast);
        QCOMPARE(picker.vipSelected(), vipHint);
        // Changing the selection leaves the quality taken from the preferences alone.
        QCOMPARE(picker.quality(), 720);
    }

    // The selection follows the detail's order, not the ticking order, at the quality chosen.
    void theSelection()
    {
        DownloadPicker picker;
        picker.setDetail(detailOf(10));
        picker.setPreferences(DownloadPreferences(1080, false));
        picker.clear();
        for (const int index : {7, 2, 5})
            picker.toggle(index);
        QCOMPARE(picker.selection().quality, 1080);
        // Indexes 7, 2 and 5 are episodes 8, 3 and 6, handed over as 3, 6, 8.
        QCOMPARE(numbersOf(picker.selection().episodes), (QList<qint64>{3, 6, 8}));
        picker.setQuality(0);
        QCOMPARE(picker.selection().quality, 0);
        QCOMPARE(picker.qualityIndex(), 0);
        QCOMPARE(picker.qualities().at(0).toMap().value(QStringLiteral("label")).toString(), QStringLiteral("自动 · 高清"));
        // A quality that is not offered is ignored and the previous choice stays, here 0.
        picker.setQuality(360);
        QCOMPARE(picker.quality(), 0);
        picker.setQuality(480);
        QCOMPARE(picker.qualityIndex(), 3);
    }

    void aHandlerTakesTheSubmission_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("success empties the selection") << false;
        QTest::newRow("a failure keeps it and says why") << true;
    }

    void aHandlerTakesTheSubmission()
    {
        QFETCH(bool, fails);
        DownloadPicker picker;
        picker.setDetail(detailOf(5));
        picker.setPreferences(DownloadPreferences(0, false));
        Completion<void> reply;
        QList<DownloadSelection> handed;
        // The lambda holds a copy of the completion that shares its outcome with the one outside,
        // so settling it below ends the handler's task.
        picker.setSubmitHandler([&handed, reply](DownloadSelection selection) {
            handed << selection;
            return answered(reply);
        });
        // Runs as far as the handler's wait before returning, which is why the busy flag can be
        // checked straight away.
        QCoro::Task<> task = picker.submitted();
        QVERIFY(picker.busy());
        QVERIFY(!picker.canSubmit());
        // Nothing changes while the handler has it.
        picker.toggle(0);
        picker.selectAll();
        picker.setQuality(720);
        // Still the five of the start: neither the tick nor the new quality got through while
        // busy.
        QCOMPARE(picker.count(), 5);
        QCOMPARE(picker.quality(), 0);
        if (fails)
            reply.fail(AppFailure(QStringLiteral("下载目录不可写")));
        else
            reply.resolve();
        test::wait(std::move(task));
        // The handler was called once and got the selection as it stood at submission.
        QCOMPARE(handed.size(), qsizetype(1));
        QCOMPARE(numbersOf(handed.first().episodes), (QList<qint64>{1, 2, 3, 4, 5}));
        QVERIFY(!picker.busy());
        // A failure keeps the selection so that the user can try again; success empties it and
        // shows no message here.
        QCOMPARE(picker.count(), fails ? 5 : 0);
        QCOMPARE(Toaster::instance().message(), fails ? QStringLiteral("下载目录不可写") : QString());
    }
};

QTEST_GUILESS_MAIN(TestDownloadPicker)
#include "tst_download_picker.moc"
