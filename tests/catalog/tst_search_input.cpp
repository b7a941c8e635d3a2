/*
 * Tests SearchInput without a window: when an edit becomes a request, which answers reach the
 * option list and the cache, how options are marked and chosen, and how matches are split and
 * escaped. Text goes in through edit(), the manual clock runs the debounce out, and
 * HeldSuggestions records the request and holds it open until the test settles it. Because time
 * and answers are both in the test's hands, it can put late, failed and abandoned reads in an
 * exact order without sleeping.
 */
#include "catalog/search_input.h"
#include "core/completion.h"
#include "core/failures.h"
#include "support/scopes.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

// Lets a list of spans serve as a test data column, which passes through the meta-type system in
// highlight_data() and QFETCH.
Q_DECLARE_METATYPE(QList<SearchSpan>)

namespace {

// A suggestions source whose answers the test releases, one by one and in any order.
struct HeldSuggestions {
    // One request as the field sent it, with the handle that ends it. The handle is a copy of the
    // one wait() awaits, and settling either settles the shared state.
    struct Call {
        QString query;
        Completion<QStringList> answer;
    };
    // In the order the requests were sent; answer() and fail() address a request by its index
    // here.
    QList<Call> calls;

    // Not copyable, since the callbacks installed by attach() hold this object's address.
    HeldSuggestions() = default;
    HeldSuggestions(const HeldSuggestions &) = delete;
    HeldSuggestions &operator=(const HeldSuggestions &) = delete;
    // The reads a test left unanswered end, so that no waiting request outlives it.
    ~HeldSuggestions()
    {
        for (Call &call : calls)
            call.answer.resolve();
    }
    // Counts the field's cancel callbacks and does nothing else: the read stays open, so a test
    // can still answer it after it was abandoned.
    int cancels = 0;

    // A static coroutine taking its state as parameters, which are kept in the coroutine's frame.
    // The lambda in attach() merely calls it, so nothing here depends on that lambda's captures
    // once the read is suspended. The call is recorded before the wait begins, or the test would
    // have no handle to release it.
    static QCoro::Task<QStringList> wait(HeldSuggestions *self, QString query)
    {
        Completion<QStringList> answer;
        self->calls.append({std::move(query), answer});
        co_return co_await answer;
    }

    void attach(SearchInput &input)
    {
        input.setSuggestions([this](QString query) { return wait(this, std::move(query)); }, [this] { ++cancels; });
    }

    [[nodiscard]] QStringList queries() const
    {
        QStringList queries;
        for (const Call &call : calls)
            queries << call.query;
        return queries;
    }

    // The waiting read resumes inside this call: the tests look at the options on the next line
    // without running an event loop.
    void answer(int index, const QStringList &texts) { calls[index].answer.resolve(texts); }
    void fail(int index) { calls[index].answer.fail(AppFailure(QStringLiteral("请求已取消"))); }
};

// The character takes one UTF-16 unit, so `length` is also the size in the units that the query
// limit is counted in.
QString repeated(qsizetype length)
{
    return QString(length, u'剧');
}

} // namespace

class TestSearchInput : public QObject
{
    Q_OBJECT

    // Types `text`, lets the debounce run out and answers the request it sent with `answer`.
    static void ask(test::ManualClockScope &clock, SearchInput &input, HeldSuggestions &held, const QString &text,
                    const QStringList &answer)
    {
        // The count before the edit is also the index of the request about to be sent. The text
        // must not be cached already, as a cached query sends nothing and the comparison below
        // would fail.
        const qsizetype before = held.calls.size();
        input.edit(text);
        clock->advance(SearchInput::kDebounceMs);
        QCOMPARE(held.calls.size(), before + 1);
        held.answer(int(before), answer);
    }

private Q_SLOTS:
    void typingWithinTheDebounceSendsOneRequest()
    {
        test::ManualClockScope clock;
        SearchInput input;
        HeldSuggestions held;
        held.attach(input);

        input.edit(QStringLiteral("a"));
        clock->advance(200);
        input.edit(QStringLiteral("ab"));
        // The second edit restarts the wait. At this point 200 + 299 = 499 ms have passed since
        // the first edit but 299 since the second, so a timer still running for "a" would have
        // fired long ago. One more millisecond completes the 300 for "ab".
        clock->advance(299);
        QVERIFY(held.calls.isEmpty());
        clock->advance(1);
        QCOMPARE(held.queries(), QStringList{QStringLiteral("ab")});
        // Each edit abandoned whatever was pending, the read included.
        QVERIFY(held.cancels >= 2);

        held.answer(0, {QStringLiteral("abc 逆袭"), QStringLiteral("ab 重生")});
        QCOMPARE(input.optionTexts(), (QStringList{QStringLiteral("abc 逆袭"), QStringLiteral("ab 重生")}));
    }

    // A request overtaken by a later edit settles its own answer, never the later one's, whichever comes back
    // first.
    void staleAnswerLeavesTheNewerRequestAlone_data()
    {
        QTest::addColumn<bool>("staleFirst");
        QTest::newRow("stale answer first") << true;
        QTest::newRow("fresh answer first") << false;
    }

    void staleAnswerLeavesTheNewerRequestAlone()
    {
        QFETCH(bool, staleFirst);
        test::ManualClockScope clock;
        SearchInput input;
        HeldSuggestions held;
        held.attach(input);
        const QStringList earlier{QStringLiteral("a 先前")};
        // Puts known options on show first, so that a list left alone can be told from one that a
        // stale answer emptied.
        ask(clock, input, held, QStringLiteral("x"), earlier);

        input.edit(QStringLiteral("a"));
        clock->advance(300);
        input.edit(QStringLiteral("ab"));
        clock->advance(300);
        // The indexes used below: 0 is the answered "x", 1 the overtaken "a", 2 the current "ab".
        QCOMPARE(held.queries(), (QStringList{QStringLiteral("x"), QStringLiteral("a"), QStringLiteral("ab")}));

        const QStringList fresh{QStringLiteral("ab 闪婚"), QStringLiteral("ab 战神")};
        if (staleFirst) {
            held.answer(1, {QStringLiteral("a 迟到")});
            // The list still shows what it showed: the newer request was not answered empty.
            QCOMPARE(input.optionTexts(), earlier);
            held.answer(2, fresh);
        } else {
            held.answer(2, fresh);
            held.answer(1, {QStringLiteral("a 迟到")});
        }
        QCOMPARE(input.optionTexts(), fresh);
        // The overtaken query is missing from the cache as well, even though its answer did
        // arrive.
        QCOMPARE(input.cachedQueries(), (QStringList{QStringLiteral("x"), QStringLiteral("ab")}));
    }

    void queryLengthAndComposition_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("composing");
        QTest::addColumn<bool>("asked");
        QTest::newRow("100 units") << repeated(100) << false << true;
        // 103 units as typed but 100 once trimmed: the limit applies to the trimmed query, which
        // is also what gets sent.
        QTest::newRow("100 units with blanks around") << QStringLiteral("  ") + repeated(100) + u' ' << false << true;
        QTest::newRow("101 units") << repeated(101) << false << false;
        QTest::newRow("composing") << QStringLiteral("tian") << true << false;
        QTest::newRow("blank") << QStringLiteral("   ") << false << false;
    }

    void queryLengthAndComposition()
    {
        QFETCH(QString, text);
        QFETCH(bool, composing);
        QFETCH(bool, asked);
        test::ManualClockScope clock;
        SearchInput input;
        HeldSuggestions held;
        held.attach(input);

        // Leaves one option on show and one request on record, which is why the count below is 2
        // for a text that is asked and 1 for one that is not.
        ask(clock, input, held, QStringLiteral("甜宠"), {QStringLiteral("甜宠千金")});
        input.edit(text, composing);
        // Checked before the clock moves: a text that will not be asked empties the list at once,
        // not after the debounce.
        if (!asked)
            QVERIFY(input.optionTexts().isEmpty());
        clock->advance(1000);
        QCOMPARE(held.calls.size(), asked ? 2 : 1);
        if (asked)
            QCOMPARE(held.calls.last().query, text.trimmed());
    }

    void answerIsCleanedUp()
    {
        test::ManualClockScope clock;
        SearchInput input;
        HeldSuggestions held;
        held.attach(input);

        // Fifteen entries, of which three are blank and two are repeats, leave exactly ten. The
        // order matters: cutting to ten before cleaning would keep just six of them. First
        // occurrences hold their places.
        const QStringList answer{"甲", "", "乙", "甲", "  ", "丙", "丁", "乙", "戊", "己", "\t", "庚", "辛", "壬", "癸"};
        QCOMPARE(answer.size(), 15);
        ask(clock, input, held, QStringLiteral("剧"), answer);
        QCOMPARE(input.optionTexts(), (QStringList{"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "壬", "癸"}));

        // Twelve distinct entries, to show the cut itself: the tenth is the last one kept.
        ask(clock, input, held, QStringLiteral("剧集"), {"子", "丑", "寅", "卯", "辰", "巳", "午", "未", "申", "酉", "戌", "亥"});
        QCOMPARE(input.optionTexts().size(), 10);
        QCOMPARE(input.optionTexts().constLast(), QStringLiteral("酉"));
    }

    void cacheKeepsTheLast32QueriesByInsertion()
    {
        test::ManualClockScope clock;
        SearchInput input;
        HeldSuggestions held;
        held.attach(input);

        // Fills the cache to its limit with q0 to q31, one request apiece.
        for (int i = 0; i < 32; ++i)
            ask(clock, input, held, QStringLiteral("q%1").arg(i), {QStringLiteral("答%1").arg(i)});
        QCOMPARE(held.calls.size(), 32);

        // A hit is answered at once, without a request, and does not renew the query's place.
        input.edit(QStringLiteral(" q0 "));
        QCOMPARE(input.optionTexts(), QStringList{QStringLiteral("答0")});
        clock->advance(1000);
        QCOMPARE(held.calls.size(), 32);

        // The 33rd query pushes out the oldest insertion. That is q0, although it was read a
        // moment ago; eviction by last use would have dropped q1 instead.
        ask(clock, input, held, QStringLiteral("q32"), {QStringLiteral("答32")});
        QCOMPARE(input.cachedQueries().size(), 32);
        QVERIFY(!input.cachedQueries().contains(QStringLiteral("q0")));
        QCOMPARE(input.cachedQueries().constFirst(), QStringLiteral("q1"));

        // q1 is still cached and leaves the count at 33, while q0 was evicted and has to be asked
        // for again, making 34.
        input.edit(QStringLiteral("q1"));
        clock->advance(1000);
        QCOMPARE(held.calls.size(), 33);
        input.edit(QStringLiteral("q0"));
        clock->advance(1000);
        QCOMPARE(held.calls.size(), 34);
    }

    // A failed read shows nothing and is not remembered; an abandoned one cannot fill the list or the cache.
    void failedAndAbandonedReads()
    {
        test::ManualClockScope clock;
        SearchInput input;
        HeldSuggestions held;
        held.attach(input);

        input.edit(QStringLiteral("逆袭"));
        clock->advance(300);
        held.fail(0);
        QVERIFY(input.optionTexts().isEmpty());
        QVERIFY(input.cachedQueries().isEmpty());

        // The same text again: had the failure been cached as an empty answer, no second request
        // would go out.
        input.edit(QStringLiteral("逆袭"));
        clock->advance(300);
        QCOMPARE(held.calls.size(), 2);
        // Edits cancel too, so the count is taken just before cancel() to isolate its single
        // callback.
        const int cancels = held.cancels;
        input.cancel();
        QCOMPARE(held.cancels, cancels + 1);
        held.answer(1, {QStringLiteral("逆袭千金")});
        QVERIFY(input.optionTexts().isEmpty());
        QVERIFY(input.cachedQueries().isEmpty());

        // Abandoned before the timer ran out: nothing is sent.
        input.edit(QStringLiteral("战神"));
        input.cancel();
        clock->advance(1000);
        QCOMPARE(held.calls.size(), 2);
    }

    void removedFieldAbandonsItsRead()
    {
        test::ManualClockScope clock;
        // Declared before the field so that it outlives it: the field's destructor calls the
        // cancel callback, and the read is answered after the field is gone.
        HeldSuggestions held;
        auto input = std::make_unique<SearchInput>();
        held.attach(*input);
        input->edit(QStringLiteral("总裁"));
        clock->advance(300);
        const int cancels = held.cancels;
        input.reset();
        QCOMPARE(held.cancels, cancels + 1);
        // The read resumes with its field destroyed. It has to end without touching that field.
        held.answer(0, {QStringLiteral("总裁的替身")});

        // Removed while the timer ran: it never fires.
        input = std::make_unique<SearchInput>();
        held.attach(*input);
        input->edit(QStringLiteral("总裁"));
        input.reset();
        clock->advance(1000);
        QCOMPARE(held.calls.size(), 1);
    }

    void turningSuggestionsOffAbandonsThePendingOne()
    {
        test::ManualClockScope clock;
        SearchInput input;
        HeldSuggestions held;
        held.attach(input);
        input.edit(QStringLiteral("重生"));
        // Empty callbacks turn the feature off. The timer started by the edit above must not fire
        // into the callback it was started for, and later edits start no request.
        input.setSuggestions({}, {});
        clock->advance(1000);
        QVERIFY(held.calls.isEmpty());
        input.edit(QStringLiteral("重生之"));
        clock->advance(1000);
        QVERIFY(held.calls.isEmpty());
        QVERIFY(input.optionTexts().isEmpty());
    }

    void arrowsMarkAnOptionForEnter()
    {
        test::ManualClockScope clock;
        SearchInput input;
        HeldSuggestions held;
        held.attach(input);
        const QString typed = QStringLiteral("千金");
        ask(clock, input, held, typed, {QStringLiteral("千金归来"), QStringLiteral("真假千金")});

        // The mark runs from -1, meaning the typed text, to the last index, and stops at both ends
        // without wrapping. Here three steps down go 0, 1, 1 and two steps up go 0, -1, so
        // choice() ends on the typed text again.
        QCOMPARE(input.highlighted(), -1);
        QCOMPARE(input.choice(typed), typed);
        input.moveHighlight(1);
        QCOMPARE(input.choice(typed), QStringLiteral("千金归来"));
        input.moveHighlight(1);
        input.moveHighlight(1);
        QCOMPARE(input.highlighted(), 1);
        QCOMPARE(input.choice(typed), QStringLiteral("真假千金"));
        input.moveHighlight(-1);
        input.moveHighlight(-1);
        QCOMPARE(input.highlighted(), -1);
        QCOMPARE(input.choice(typed), typed);

        // A new edit takes the mark away, even while the old options still show.
        input.moveHighlight(1);
        input.edit(QStringLiteral("千金归"));
        QCOMPARE(input.highlighted(), -1);
        QCOMPARE(input.choice(QStringLiteral("千金归")), QStringLiteral("千金归"));
    }

    // A span is a start, a length and whether it matches. Together the spans cover the option from
    // end to end without gaps, so the view can rebuild the text from them in order.
    void highlight_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QList<SearchSpan>>("spans");
        QTest::newRow("every occurrence")
            << QStringLiteral("甜宠千金甜宠") << QStringLiteral(" 甜宠 ")
            << QList<SearchSpan>{{0, 2, true}, {2, 2, false}, {4, 2, true}};
        QTest::newRow("case-blind, the option's own letters")
            << QStringLiteral("xABcab") << QStringLiteral("Ab")
            << QList<SearchSpan>{{0, 1, false}, {1, 2, true}, {3, 1, false}, {4, 2, true}};
        QTest::newRow("no match") << QStringLiteral("战神") << QStringLiteral("千金") << QList<SearchSpan>{{0, 2, false}};
        QTest::newRow("blank typed text") << QStringLiteral("战神") << QStringLiteral("  ") << QList<SearchSpan>{{0, 2, false}};
        // "İ" lower-cases to two units: positions in the lower-cased text would not fit the option.
        QTest::newRow("lower-casing changes the length")
            << QStringLiteral("İstanbul ist") << QStringLiteral("ist") << QList<SearchSpan>{{0, 12, false}};
    }

    // In the last row the option has 12 units but its lower-cased form has 13, so "ist" sits at 9
    // in the one and at 10 in the other. A span starting at 10 with length 3 would run past the
    // option's end; the expected result is one unmatched span over all 12 units.
    void highlight()
    {
        QFETCH(QString, option);
        QFETCH(QString, typed);
        QFETCH(QList<SearchSpan>, spans);
        QCOMPARE(searchHighlight(option, typed), spans);
    }

    void optionMarkupIsEscaped()
    {
        test::ManualClockScope clock;
        SearchInput input;
        HeldSuggestions held;
        held.attach(input);
        input.setHighlightColor(QColor(0x11, 0x22, 0x33));
        ask(clock, input, held, QStringLiteral("b"), {QStringLiteral("<b>&b")});
        // An option carries two forms. The plain text stays as the source gave it, while the
        // markup is built span by span: every piece is escaped on its own and the matching ones
        // are then wrapped in bold and colour, so the option's own angle brackets show as
        // characters.
        const QVariantMap option = input.options().value(0).toMap();
        QCOMPARE(option.value(QStringLiteral("text")).toString(), QStringLiteral("<b>&b"));
        QCOMPARE(option.value(QStringLiteral("markup")).toString(),
                 QStringLiteral("&lt;<b><font color=\"#112233\">b</font></b>&gt;&amp;<b><font color=\"#112233\">b</font></b>"));
    }
};

// No window or GUI application is needed, as the tests call SearchInput directly.
QTEST_GUILESS_MAIN(TestSearchInput)
#include "tst_search_input.moc"
