/*
 * Runs the search field, the television search dialog and the selection bar in a real window and
 * works them with mouse and key events. The QML scene in kHost is written to a temporary file
 * once; open() loads it afresh for a test, and its properties carry settings in and recorded
 * submissions and edits out. Suggestions come from HeldSuggestions, released by typeAndAnswer(),
 * while ask() opens the dialog and keeps its answer in m_results. cleanup() closes the dialog
 * before it drops the window and then the results, because an open dialog still writes to them.
 */
#include "catalog/search_input.h"
#include "catalog/television_search_dialog.h"
#include "core/completion.h"
#include "support/quick_items.h"
#include "support/scopes.h"
#include "support/test_support.h"
#include "ui/dialogs.h"

#include <QAccessible>
#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include <list>
#include <memory>
#include <optional>

// The search field, the television search dialog and the selection bar in a window, with the window's keys and
// dialog host as the root installs them.
namespace {

// `tv` is set before the scene loads, the bar's properties while it runs. `submissions` and
// `edits` collect what the field signals, in order, and hostList() reads them back. DialogHost has
// to be in the scene for the television dialog to have somewhere to open.
const char kHost[] = R"(import QtQuick
import Kavelin.Ui
import Kavelin.Catalog
ThemedLayout {
    id: layout
    width: 900; height: 640
    property bool tv: false
    property var submissions: []
    property var edits: []
    property real barWidth: 400
    property real barScale: 1
    property int barCount: 0
    television: tv
    theme: tv ? AppTheme.televisionTheme(AppTheme.dark) : AppTheme.light
    WindowKeys { window: layout.Window.window; television: layout.tv }
    SearchInput {
        objectName: "input"
        x: 20; y: 20
        width: 500
        hint: "搜索红果短剧"
        onSubmitted: (text) => layout.submissions = layout.submissions.concat([text])
        onEdited: (text) => layout.edits = layout.edits.concat([text])
    }
    SelectionBar {
        objectName: "bar"
        y: 500
        width: layout.barWidth
        textScale: layout.barScale
        count: layout.barCount
    }
    DialogHost {}
}
)";

using test::findItem;

// A suggestions source whose answers the test releases.
struct HeldSuggestions {
    // The handle stored here is a copy of the one the read awaits; resolving it resumes that read.
    struct Call {
        QString query;
        Completion<QStringList> answer;
    };
    QList<Call> calls;

    // Copying is ruled out because the callback given to the field holds this object's address.
    HeldSuggestions() = default;
    HeldSuggestions(const HeldSuggestions &) = delete;
    HeldSuggestions &operator=(const HeldSuggestions &) = delete;
    // The reads a test left unanswered end, so that no waiting request outlives it.
    ~HeldSuggestions()
    {
        for (Call &call : calls)
            call.answer.resolve();
    }

    // Parameters live in the coroutine's frame, so the read does not lean on the captures of the
    // lambda that started it. The call is recorded first and awaited second, which lets the test
    // find it while it is still open.
    static QCoro::Task<QStringList> wait(HeldSuggestions *self, QString query)
    {
        Completion<QStringList> answer;
        self->calls.append({std::move(query), answer});
        co_return co_await answer;
    }

    void attach(SearchInput *input)
    {
        // Cancelling is ignored here, as these tests look at what the window shows and not at
        // abandoned reads.
        input->setSuggestions([this](QString query) { return wait(this, std::move(query)); }, [] {});
    }
};

// Types `text` key by key, as a keyboard would (QTest types into widgets only).
void typeText(QWindow *window, const QString &text)
{
    // One click per UTF-16 unit, with the character carried as the event's text since it has no
    // key code of its own. The field therefore reports an edit after each character, which the
    // test of the recorded edits relies on.
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// Waits for the dialog and stores its answer. The outer optional says whether the dialog has ended
// at all, the inner one whether it gave a text or was dismissed. `into` is written when the dialog
// ends, so it must live at least that long.
QCoro::Task<> keep(QCoro::Task<std::optional<QString>> task, std::optional<std::optional<QString>> *into)
{
    *into = co_await std::move(task);
}

} // namespace

class TestSearchViews : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Replaced by open() and released in cleanup(), so a test row never sees the state of an
    // earlier one.
    std::unique_ptr<QQuickView> m_view;
    // Owns the slots that keep() writes to. Each slot is allocated separately, so its address
    // holds when another is added.
    std::list<std::unique_ptr<std::optional<std::optional<QString>>>> m_results;

    // Loads the scene and waits until its window is active, since focus and key handling depend on
    // that. A failed check returns from this function alone, and the calling test carries on.
    void open(bool television)
    {
        m_view = std::make_unique<QQuickView>();
        m_view->engine()->addImportPath(QStringLiteral("qrc:/"));
        m_view->setInitialProperties({{QStringLiteral("tv"), television}});
        m_view->setSource(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("Host.qml"))));
        // value(0) yields an empty error when the list is empty, so building the message is fine
        // on success too.
        QVERIFY2(m_view->status() == QQuickView::Ready, qPrintable(m_view->errors().value(0).toString()));
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        m_view->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
    }

    [[nodiscard]] QQuickItem *item(const QString &name) const { return findItem(m_view->contentItem(), name); }
    [[nodiscard]] QObject *host() const { return m_view->rootObject()->findChild<QObject *>(QStringLiteral("dialogHost")); }
    [[nodiscard]] QQuickItem *input() const { return item(QStringLiteral("input")); }
    [[nodiscard]] QStringList hostList(const char *name) const
    {
        return m_view->rootObject()->property(name).toStringList();
    }

    void click(QQuickItem *target)
    {
        QVERIFY(target);
        // The click is sent to the window at the item's centre, not to the item, so it goes
        // through normal hit testing and would miss an item covered by another.
        const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, centre);
    }

    // Types into the field until the suggestions for `text` show, answered with `options`.
    void typeAndAnswer(test::ManualClockScope &clock, HeldSuggestions &held, const QString &text,
                       const QStringList &options)
    {
        // Clicking gives the field the focus that the keystrokes need. The exact count below means
        // that `held` must be unused so far, so a test can call this once per source.
        click(item(QStringLiteral("search-field")));
        typeText(m_view.get(), text);
        clock->advance(SearchInput::kDebounceMs);
        QCOMPARE(held.calls.size(), 1);
        // The blank at the end of a typed text such as "闪婚 " is not part of the query, though it
        // stays in the field.
        QCOMPARE(held.calls.constFirst().query, text.trimmed());
        held.calls.first().answer.resolve(options);
        QTRY_VERIFY(input()->property("listShown").toBool());
        // Waits for the last row, by which time the ones above it can be clicked as well.
        // `options` must not be empty.
        QTRY_VERIFY(item(QStringLiteral("search-suggestion-%1").arg(options.size() - 1)));
    }

    // Opens the dialog and returns, once it is shown, the slot its answer will land in. The slot
    // belongs to m_results, so the caller must neither delete it nor use it after cleanup().
    std::optional<std::optional<QString>> *ask(TelevisionSearch request)
    {
        auto *result = new std::optional<std::optional<QString>>;
        m_results.emplace_back(result);
        (void)keep(showTelevisionSearch(std::move(request)), result);
        // QTRY_VERIFY leaves by a plain return, which a function with a return value cannot
        // contain, hence the lambda. On failure the test is marked and the slot is still returned.
        [&] { QTRY_VERIFY(host() && host()->property("opened").toBool()); }();
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        QVERIFY(m_dir.isValid());
        QFile file(m_dir.filePath(QStringLiteral("Host.qml")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is flushed and closed when `file` goes out of scope, before any test loads it.
        file.write(kHost);
    }

    void cleanup()
    {
        // Ending the request lets a waiting keep() finish while its slot still exists; clearing
        // m_results first would leave it writing to freed memory.
        Dialogs::instance().dismiss(Dialogs::instance().request());
        m_view.reset();
        m_results.clear();
    }

    void enterSubmitsTheMarkedOptionElseTheText_data()
    {
        QTest::addColumn<int>("downs");
        QTest::addColumn<QString>("submitted");
        QTest::newRow("nothing marked") << 0 << "闪婚";
        QTest::newRow("first marked") << 1 << "闪婚后大佬每天都在宠我";
        QTest::newRow("second marked") << 2 << "闪婚老公是豪门";
        // 3 does not mean three presses: the test turns it into two downs and two ups, which takes
        // the mark from the second option to the first and then off the list.
        QTest::newRow("marked and unmarked again") << 3 << "闪婚";
    }

    void enterSubmitsTheMarkedOptionElseTheText()
    {
        QFETCH(int, downs);
        QFETCH(QString, submitted);
        test::ManualClockScope clock;
        open(false);
        HeldSuggestions held;
        held.attach(input()->findChild<SearchInput *>());

        // The trailing blank is there to tell the submitted text, which is trimmed, from the
        // field's own text, which is not.
        typeAndAnswer(clock, held, QStringLiteral("闪婚 "), {QStringLiteral("闪婚后大佬每天都在宠我"), QStringLiteral("闪婚老公是豪门")});
        for (int i = 0; i < std::min(downs, 2); ++i)
            QTest::keyClick(m_view.get(), Qt::Key_Down);
        if (downs > 2)
            QTest::keyClick(m_view.get(), Qt::Key_Up), QTest::keyClick(m_view.get(), Qt::Key_Up);
        QTest::keyClick(m_view.get(), Qt::Key_Return);

        QCOMPARE(hostList("submissions"), QStringList{submitted});
        QTRY_VERIFY(!input()->property("listShown").toBool());
        // Only the user's keystrokes were edits: setting the submitted text was not one.
        QCOMPARE(hostList("edits"), (QStringList{QStringLiteral("闪"), QStringLiteral("闪婚"), QStringLiteral("闪婚 ")}));
        // Submitting a marked option puts it in the field; submitting the typed text leaves the
        // field as it was, blank included.
        QCOMPARE(input()->property("text").toString(), downs == 1 || downs == 2 ? submitted : QStringLiteral("闪婚 "));
    }

    void tappingASuggestionSubmitsIt()
    {
        test::ManualClockScope clock;
        open(false);
        HeldSuggestions held;
        held.attach(input()->findChild<SearchInput *>());
        typeAndAnswer(clock, held, QStringLiteral("战神"), {QStringLiteral("战神归来"), QStringLiteral("北境战神")});
        click(item(QStringLiteral("search-suggestion-1")));
        QCOMPARE(hostList("submissions"), QStringList{QStringLiteral("北境战神")});
        QCOMPARE(input()->property("text").toString(), QStringLiteral("北境战神"));
    }

    void clearingEmptiesAndReports()
    {
        test::ManualClockScope clock;
        open(false);
        HeldSuggestions held;
        held.attach(input()->findChild<SearchInput *>());
        typeAndAnswer(clock, held, QStringLiteral("重生"), {QStringLiteral("重生之我在八零年代")});
        QQuickItem *clear = item(QStringLiteral("search-clear"));
        QVERIFY(clear->isVisible());
        click(clear);
        QCOMPARE(input()->property("text").toString(), QString());
        // Clearing counts as an edit by the user and is reported with an empty text, unlike the
        // text that a submission sets.
        QCOMPARE(hostList("edits").constLast(), QString());
        QTRY_VERIFY(!input()->property("listShown").toBool());
        QVERIFY(!clear->isVisible());
        // The field keeps the focus for the next search.
        QVERIFY(item(QStringLiteral("search-field"))->hasActiveFocus());
    }

    // An invalid variant stands for a dialog that ended without an answer. Clearing is different:
    // it answers with an empty string, so its variant is valid and the caller can tell it from
    // cancelling.
    void televisionDialogAnswers_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QVariant>("answer");
        QTest::newRow("搜索 trims the text") << "submit" << QVariant(QStringLiteral("逆袭 千金"));
        QTest::newRow("Enter in the field") << "enter" << QVariant(QStringLiteral("逆袭 千金"));
        QTest::newRow("a recent search") << "recent" << QVariant(QStringLiteral("战神"));
        QTest::newRow("清空") << "clear" << QVariant(QString());
        QTest::newRow("取消") << "cancel" << QVariant();
        QTest::newRow("back") << "back" << QVariant();
    }

    void televisionDialogAnswers()
    {
        QFETCH(QString, how);
        QFETCH(QVariant, answer);
        open(true);
        auto *result = ask({QStringLiteral("搜索红果短剧"), {QStringLiteral("甜宠"), QStringLiteral("战神")},
                            QStringLiteral("  逆袭 千金  "), nullptr, false});
        // The page behind the dialog has a field of the same name, so the search starts from the
        // dialog's own input.
        QQuickItem *field = item(QStringLiteral("television-search-input"))->findChild<QQuickItem *>(QStringLiteral("search-field"));
        QVERIFY(field);
        QTRY_VERIFY(field->hasActiveFocus());
        // The initial text is shown with its blanks; they go when it is submitted, which the first
        // two rows check.
        QCOMPARE(field->property("text").toString(), QStringLiteral("  逆袭 千金  "));
        QCOMPARE(item(QStringLiteral("television-search-title"))->property("text").toString(), QStringLiteral("搜索红果短剧"));

        if (how == u"submit")
            click(item(QStringLiteral("television-search-submit")));
        else if (how == u"enter")
            QTest::keyClick(m_view.get(), Qt::Key_Return);
        else if (how == u"recent")
            click(item(QStringLiteral("television-search-recent-1")));
        else if (how == u"clear")
            click(item(QStringLiteral("television-search-clear")));
        else if (how == u"cancel")
            click(item(QStringLiteral("television-search-cancel")));
        else
            QTest::keyClick(m_view.get(), Qt::Key_Escape);
        // The answer arrives through the event loop after the click or key, so it is waited for
        // and not read at once.
        QTRY_VERIFY(result->has_value());
        if (answer.isValid())
            QCOMPARE(result->value(), std::optional<QString>(answer.toString()));
        else
            QVERIFY(!result->value().has_value());
    }

    // The remote moves from the input to the chips and on to the actions.
    void televisionDialogRemoteFocus()
    {
        open(true);
        auto *result = ask({QStringLiteral("搜索已开放站源"), {QStringLiteral("甜宠")}, {}, nullptr, false});
        QQuickItem *chip = item(QStringLiteral("television-search-recent-0"));
        QVERIFY(chip);
        QTRY_VERIFY(item(QStringLiteral("search-field"))->hasActiveFocus()
                    || item(QStringLiteral("television-search-input"))->findChild<QQuickItem *>(QStringLiteral("search-field"))->hasActiveFocus());
        // With no text typed there are no suggestions to step through, so Down leaves the field
        // for the chip below it. Return on the chip then answers with its text, just as a click
        // would.
        QTest::keyClick(m_view.get(), Qt::Key_Down);
        QTRY_VERIFY(chip->hasActiveFocus());
        QTest::keyClick(m_view.get(), Qt::Key_Return);
        QTRY_VERIFY(result->has_value());
        QCOMPARE(result->value(), std::optional<QString>(QStringLiteral("甜宠")));
    }

    // The bar puts text and button side by side from a width of 320 at normal text size. Larger
    // text needs more room: scaled by 22/14, about 1.57, it stacks even at 400.
    void selectionBarArrangement_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qreal>("textScale");
        QTest::addColumn<bool>("sideBySide");
        QTest::newRow("319") << 319.0 << 1.0 << false;
        QTest::newRow("320") << 320.0 << 1.0 << true;
        QTest::newRow("400, 14 scaled to 22") << 400.0 << 22.0 / 14 << false;
    }

    void selectionBarArrangement()
    {
        QFETCH(qreal, width);
        QFETCH(qreal, textScale);
        QFETCH(bool, sideBySide);
        open(false);
        QObject *root = m_view->rootObject();
        root->setProperty("barWidth", width);
        root->setProperty("barScale", textScale);
        root->setProperty("barCount", 3);
        QQuickItem *bar = item(QStringLiteral("bar"));
        QQuickItem *text = item(QStringLiteral("selection-bar-text"));
        QQuickItem *button = item(QStringLiteral("download-selected-dramas"));
        QTRY_COMPARE(bar->property("sideBySide").toBool(), sideBySide);
        // The arrangement has switched by now, but item positions may follow in a later layout
        // pass, so the geometry is read after a short wait.
        QTest::qWait(50);

        // Both boxes are taken to the bar's coordinates, which makes them comparable with each
        // other and with its width.
        const QRectF textBox = text->mapRectToItem(bar, text->boundingRect());
        const QRectF buttonBox = button->mapRectToItem(bar, button->boundingRect());
        QVERIFY(buttonBox.width() >= 96 && buttonBox.height() >= 48);
        QVERIFY(textBox.left() >= 16 && buttonBox.right() <= width - 16);
        if (sideBySide) {
            QCOMPARE(buttonBox.left() - textBox.right(), 16.0);
            QCOMPARE(buttonBox.right(), width - 16);
        } else {
            // Stacked, the button takes the full width less a margin of 16 on either side, so 368
            // for a bar of 400, and sits 12 below the text.
            QCOMPARE(buttonBox.top() - textBox.bottom(), 12.0);
            QCOMPARE(buttonBox.width(), width - 32);
        }
        QCOMPARE(item(QStringLiteral("selection-bar-title"))->property("text").toString(), QStringLiteral("已选 3 部"));
    }

    // Without a live region the bar announces itself by its accessible name.
    void selectionBarAnnouncesItsTexts()
    {
        open(false);
        QQuickItem *bar = item(QStringLiteral("bar"));
        QQuickItem *button = item(QStringLiteral("download-selected-dramas"));
        // Looked up afresh at each call, as the name changes with the count. Without an accessible
        // interface it is empty, and the comparisons below fail.
        const auto name = [bar] {
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(bar);
            return accessible ? accessible->text(QAccessible::Name) : QString();
        };
        // With nothing selected the bar asks for a choice and the button is off. A count of 3
        // changes both at once, with no wait in between, as they follow the count through
        // bindings.
        QCOMPARE(name(), QStringLiteral("点选要下载的短剧，最多 50 部"));
        QVERIFY(!button->isEnabled());
        m_view->rootObject()->setProperty("barCount", 3);
        QVERIFY(button->isEnabled());
        QCOMPARE(name(), QStringLiteral("已选 3 部，下一步选择分集和画质"));
    }
};

// These tests open windows and send input, so they need the full application object, not the one
// without a GUI.
QTEST_MAIN(TestSearchViews)
#include "tst_search_views.moc"
