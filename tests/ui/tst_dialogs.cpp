/*
 * Drives the dialog service without any window, making the calls that an asker and a view would
 * make. A request returns a task at once, and the service then describes the shown request through
 * properties such as its kind, title and rows. The test answers by passing back the number from
 * request(), and awaits the task for the outcome. Tasks are move-only, so they are handed to the
 * wait with std::move. The last test runs a scripted fake against the same request builders, so
 * both are held to the same text check.
 */
#include "support/fake_dialogs.h"
#include "support/test_support.h"
#include "ui/dialogs.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// The real service, constructed where the process's one is not wanted.
class LocalDialogs : public Dialogs
{
public:
    // Each test builds its own instance, so neither an open request nor a queue carries over from
    // one test to the next.
    LocalDialogs() = default;
};

// The fourth value is the initial focus, not a label. The no label is left unset so that the test
// can see the default one.
Dialogs::Confirmation deletion()
{
    return {QStringLiteral("删除此用户？"), QStringLiteral("会同时删除该用户的追剧和观看记录。下载文件会保留。"),
            QStringLiteral("删除"), QStringLiteral("no")};
}

// The two rows differ on purpose: the first fills detail and icon and is not ticked, the second
// leaves both empty and is ticked.
Dialogs::Choice quality()
{
    Dialogs::Choice choice;
    choice.title = QStringLiteral("清晰度");
    choice.rows = {{QStringLiteral("720"), QStringLiteral("720P"), QStringLiteral("高清"), QStringLiteral("hd"), false},
                   {QStringLiteral("1080"), QStringLiteral("1080P"), {}, {}, true}};
    choice.note = QStringLiteral("仅对之后的播放生效");
    choice.focus = QStringLiteral("1080");
    return choice;
}

Dialogs::TextEntry pinEntry()
{
    Dialogs::TextEntry entry;
    entry.title = QStringLiteral("登录 小明");
    entry.label = QStringLiteral("密码");
    entry.obscured = true;
    entry.submitLabel = QStringLiteral("登录");
    // The check returns the refusal to show, and an empty string means the text is accepted. "123"
    // has size 3, below 6, and is refused; "123456" has size 6 and passes.
    entry.check = [](const QString &text) {
        return text.size() < 6 ? QStringLiteral("密码需要 6 至 128 个字符") : QString();
    };
    return entry;
}

} // namespace

class TestDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void confirmationShowsItsTextsAndOnlyYesAnswersYes_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes") << true;
        QTest::newRow("closed otherwise") << false;
    }

    void confirmationShowsItsTextsAndOnlyYesAnswersYes()
    {
        QFETCH(bool, yes);
        LocalDialogs dialogs;
        QSignalSpy changed(&dialogs, &Dialogs::requestChanged);
        auto answer = dialogs.confirm(deletion());
        QCOMPARE(dialogs.kind(), QStringLiteral("confirm"));
        QCOMPARE(dialogs.title(), QStringLiteral("删除此用户？"));
        QCOMPARE(dialogs.text(), QStringLiteral("会同时删除该用户的追剧和观看记录。下载文件会保留。"));
        QCOMPARE(dialogs.yesLabel(), QStringLiteral("删除"));
        // Unless the asker names it.
        QCOMPARE(dialogs.noLabel(), QStringLiteral("取消"));
        QCOMPARE(dialogs.focus(), QStringLiteral("no"));
        // Opening counts as one change. The spy is created before the request, because the dialog
        // is already shown when confirm() returns.
        QCOMPARE(changed.size(), 1);
        // A confirmation has no rows to pick and no text to submit.
        dialogs.pick(dialogs.request(), QStringLiteral("720"));
        dialogs.submit(dialogs.request(), QStringLiteral("123456"));
        QCOMPARE(dialogs.kind(), QStringLiteral("confirm"));

        if (yes)
            dialogs.accept(dialogs.request());
        else
            dialogs.dismiss(dialogs.request());
        // A confirmation has just two outcomes, so closing it yields false rather than a separate
        // "no answer" value.
        QCOMPARE(test::wait(std::move(answer)), yes);
        QCOMPARE(dialogs.kind(), QString());
        QCOMPARE(dialogs.title(), QString());
        // One change for opening and one for closing: the ignored pick and submit must not have
        // signalled anything.
        QCOMPARE(changed.size(), 2);
    }

    void choiceGivesAPickedRowsKeyOrNothing()
    {
        LocalDialogs dialogs;
        auto picked = dialogs.choose(quality());
        QCOMPARE(dialogs.kind(), QStringLiteral("choice"));
        QCOMPARE(dialogs.note(), QStringLiteral("仅对之后的播放生效"));
        QCOMPARE(dialogs.focus(), QStringLiteral("1080"));
        // Rows come out as a list of maps, so a view reads each field by its string key; these key
        // names are part of the contract.
        const QVariantList rows = dialogs.rows();
        QCOMPARE(rows.size(), 2);
        const QVariantMap first = rows.first().toMap();
        QCOMPARE(first.value(QStringLiteral("key")).toString(), QStringLiteral("720"));
        QCOMPARE(first.value(QStringLiteral("label")).toString(), QStringLiteral("720P"));
        QCOMPARE(first.value(QStringLiteral("detail")).toString(), QStringLiteral("高清"));
        QCOMPARE(first.value(QStringLiteral("icon")).toString(), QStringLiteral("hd"));
        QCOMPARE(first.value(QStringLiteral("ticked")).toBool(), false);
        QCOMPARE(rows.last().toMap().value(QStringLiteral("ticked")).toBool(), true);

        // A key that is no row is no answer.
        dialogs.pick(dialogs.request(), QStringLiteral("4k"));
        QCOMPARE(dialogs.kind(), QStringLiteral("choice"));
        dialogs.pick(dialogs.request(), QStringLiteral("720"));
        QCOMPARE(test::wait(std::move(picked)), std::optional<QString>(QStringLiteral("720")));

        auto closed = dialogs.choose(quality());
        // Accepting belongs to confirmations. On a choice it must leave the dialog open, since no
        // row has been named.
        dialogs.accept(dialogs.request());
        QCOMPARE(dialogs.kind(), QStringLiteral("choice"));
        dialogs.dismiss(dialogs.request());
        QCOMPARE(test::wait(std::move(closed)), std::optional<QString>());
    }

    void textEntryStaysOpenWithTheChecksRefusal()
    {
        LocalDialogs dialogs;
        QSignalSpy errors(&dialogs, &Dialogs::errorChanged);
        auto typed = dialogs.enterText(pinEntry());
        QCOMPARE(dialogs.kind(), QStringLiteral("text"));
        QCOMPARE(dialogs.label(), QStringLiteral("密码"));
        QVERIFY(dialogs.obscured());
        QVERIFY(!dialogs.digitsOnly());
        QCOMPARE(dialogs.submitLabel(), QStringLiteral("登录"));

        // The number is kept because a refused text must leave the same request open, not replace
        // it with a new one.
        const int request = dialogs.request();
        dialogs.submit(request, QStringLiteral("123"));
        QCOMPARE(dialogs.kind(), QStringLiteral("text"));
        QCOMPARE(dialogs.request(), request);
        QCOMPARE(dialogs.error(), QStringLiteral("密码需要 6 至 128 个字符"));
        dialogs.submit(request, QStringLiteral("123456"));
        QCOMPARE(test::wait(std::move(typed)), std::optional<QString>(QStringLiteral("123456")));
        QCOMPARE(dialogs.error(), QString());
        // "123" sets the error and "123456" clears it, which makes two changes. Opening the dialog
        // adds none, as the error was empty already.
        QCOMPARE(errors.size(), 2);

        // Without a check any text, the empty one too, is an answer; closing is none.
        Dialogs::TextEntry plain;
        plain.label = QStringLiteral("密码");
        auto empty = dialogs.enterText(plain);
        dialogs.submit(dialogs.request(), QString());
        // An optional holding an empty string is an answer and differs from an empty optional,
        // which means the dialog was closed.
        QCOMPARE(test::wait(std::move(empty)), std::optional<QString>(QString()));
        auto closed = dialogs.enterText(pinEntry());
        // This refused text leaves an error standing, so the dismissal that follows has something
        // to clear.
        dialogs.submit(dialogs.request(), QStringLiteral("1"));
        dialogs.dismiss(dialogs.request());
        QCOMPARE(test::wait(std::move(closed)), std::optional<QString>());
        QCOMPARE(dialogs.error(), QString());
    }

    void customViewGivesItsOwnAnswer()
    {
        LocalDialogs dialogs;
        // The address is only carried through and compared; the test needs no such view to exist.
        const QUrl sheet(QStringLiteral("qrc:/Kavelin/Catalog/SortSheet.qml"));
        QVariantMap properties;
        properties.insert(QStringLiteral("order"), QStringLiteral("latest"));
        auto answered = dialogs.showView({sheet, properties});
        QCOMPARE(dialogs.kind(), QStringLiteral("custom"));
        QCOMPARE(dialogs.view(), sheet);
        QCOMPARE(dialogs.viewProperties(), properties);
        dialogs.answer(dialogs.request(), QVariant(QStringLiteral("hot")));
        QCOMPARE(test::wait(std::move(answered)), QVariant(QStringLiteral("hot")));

        auto closed = dialogs.showView({sheet, {}});
        dialogs.dismiss(dialogs.request());
        // An invalid variant stands for closing, since a custom view may answer with a value of
        // any type.
        QVERIFY(!test::wait(std::move(closed)).isValid());
    }

    // A request made while another is open waits; an answer naming the earlier request never reaches the later.
    void laterRequestWaitsForTheShownOne()
    {
        LocalDialogs dialogs;
        auto first = dialogs.confirm(deletion());
        const int firstRequest = dialogs.request();
        // The second task exists already, yet the properties must still describe the first
        // request, number included.
        auto second = dialogs.choose(quality());
        QCOMPARE(dialogs.kind(), QStringLiteral("confirm"));
        QCOMPARE(dialogs.request(), firstRequest);

        dialogs.accept(firstRequest);
        QCOMPARE(test::wait(std::move(first)), true);
        QCOMPARE(dialogs.kind(), QStringLiteral("choice"));
        // The new number is what lets the service tell a late answer to the first dialog from one
        // meant for the second.
        QVERIFY(dialogs.request() != firstRequest);

        // The closing of the first dialog, arriving late.
        dialogs.dismiss(firstRequest);
        QCOMPARE(dialogs.kind(), QStringLiteral("choice"));
        dialogs.pick(dialogs.request(), QStringLiteral("1080"));
        QCOMPARE(test::wait(std::move(second)), std::optional<QString>(QStringLiteral("1080")));
        QCOMPARE(dialogs.kind(), QString());
    }

    // The asker resumes inside the answer and may ask again at once; that request is shown as a new one.
    void askerMayAskAgainFromItsAnswer()
    {
        LocalDialogs dialogs;
        // The service is passed as a parameter, not captured: the lambda object dies at the end of
        // this statement, while parameters are copied into the coroutine's frame and survive its
        // suspensions. The task starts at once, so the confirmation is open before the next line
        // runs.
        auto flow = [](Dialogs *service) -> QCoro::Task<std::optional<QString>> {
            if (!co_await service->confirm(deletion()))
                co_return std::nullopt;
            co_return co_await service->enterText(pinEntry());
        }(&dialogs);
        const int confirmation = dialogs.request();
        dialogs.accept(confirmation);
        // No event loop has run since accept(), so the flow resumed within that call. The service
        // must therefore not clear the new request while it finishes closing the old one.
        QCOMPARE(dialogs.kind(), QStringLiteral("text"));
        QVERIFY(dialogs.request() != confirmation);
        dialogs.submit(dialogs.request(), QStringLiteral("246810"));
        QCOMPARE(test::wait(std::move(flow)), std::optional<QString>(QStringLiteral("246810")));
    }

    void fakeRetypesRefusedTextsFromItsScript()
    {
        // The fake takes its answers from the script in order: "12" fails the check and is
        // recorded as a refusal, then "123456" is returned.
        test::FakeDialogs fake;
        fake.script = {QStringLiteral("12"), QStringLiteral("123456")};
        QCOMPARE(test::wait(fake.enterText(pinEntry())), std::optional<QString>(QStringLiteral("123456")));
        QCOMPARE(fake.refusals, QStringList{QStringLiteral("密码需要 6 至 128 个字符")});
        // Two texts were tried but only one request was made, so retyping does not count as asking
        // again.
        QCOMPARE(fake.asked.size(), 1);
        QCOMPARE(fake.asked.first().title, QStringLiteral("登录 小明"));
        // An empty script closes every dialog.
        QCOMPARE(test::wait(fake.confirm(deletion())), false);
        QCOMPARE(test::wait(fake.choose(quality())), std::optional<QString>());
    }
};

// The guiless main creates a core application without a display, which is enough for the event
// loop the awaited tasks may need.
QTEST_GUILESS_MAIN(TestDialogs)
#include "tst_dialogs.moc"
