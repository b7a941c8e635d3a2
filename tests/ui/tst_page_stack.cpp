/*
 * Drives PageNavigator against a real window with a PageStack and watches what each awaited push
 * gives back. The QML files are written once, and each test gets a new window with only the first
 * page on its stack. A push stores its outcome through keep in a slot owned by the test; the test
 * then leaves the page in one way or another and reads the slot. An empty slot means the page is
 * still awaited, an invalid QVariant that it was left without a result.
 */
#include "support/test_support.h"
#include "ui/app_navigator.h"

#include <QFile>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include <list>
#include <memory>
#include <optional>

// The window's page stack as controllers drive it: pushes awaited to their result, closes by an object of the
// page, pops to the first page, and back asking the page first.
namespace {

// Callers drop the returned task: a QCoro task starts at once and runs on without its handle. The
// slot behind into must therefore outlive the wait. The awaited task is taken by value so that it
// lives in the coroutine itself.
QCoro::Task<> keep(QCoro::Task<QVariant> task, std::optional<QVariant> *into)
{
    *into = co_await std::move(task);
}

// The alias lets C++ reach the stack, and the initial item makes depth 1 the state a test returns
// to.
const char kHost[] = R"(import QtQuick
import QtQuick.Controls
import Kavelin.Ui
ThemedLayout {
    width: 480; height: 320
    theme: AppTheme.light
    readonly property alias stack: stack
    WindowKeys { window: stack.Window.window; pages: stack }
    PageStack {
        id: stack
        anchors.fill: parent
        focus: true
        initialItem: ScreenFrame { title: "第一页" }
    }
}
)";

// The backs property counts the requests that reach the page. The inner QtObject plays a
// controller, so that a page can be closed or replaced through an object it contains.
const char kPage[] = R"(import QtQuick
import Kavelin.Ui
ScreenFrame {
    title: "页面"
    property int backs: 0
    onBackRequested: backs += 1
    QtObject { objectName: "controller" }
}
)";

} // namespace

class TestPageStack : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QUrl m_page;
    std::unique_ptr<QQuickView> m_view;

    // Looked up on each call because every test has its own window; the view must be loaded, or
    // there is no root object to ask.
    [[nodiscard]] QQuickItem *stack() const { return m_view->rootObject()->property("stack").value<QQuickItem *>(); }
    [[nodiscard]] int depth() const { return stack()->property("depth").toInt(); }
    [[nodiscard]] QQuickItem *top() const { return stack()->property("currentItem").value<QQuickItem *>(); }

    // Pushes the test page and waits until it is on top.
    std::optional<QVariant> *push(std::list<std::optional<QVariant>> &results, QVariantMap properties = {})
    {
        // A std::list leaves its elements where they are, so pointers from earlier pushes stay
        // valid when another slot is added.
        std::optional<QVariant> *result = &results.emplace_back();
        // Read before the push, which may already raise the depth.
        const int before = depth();
        (void)keep(PageNavigator::instance().push(m_page, std::move(properties)), result);
        // On failure QTRY_COMPARE leaves with a plain return, which a function returning a pointer
        // cannot contain. Inside the lambda it compiles; a timeout is recorded and the slot is
        // still returned.
        [&] { QTRY_COMPARE(depth(), before + 1); }();
        return result;
    }

    void escape() { QTest::keyClick(m_view.get(), Qt::Key_Escape); }

private Q_SLOTS:
    void initTestCase()
    {
        // The style has to be chosen before any QML that imports Qt Quick Controls is loaded.
        QQuickStyle::setStyle(QStringLiteral("Material"));
        QVERIFY(m_dir.isValid());
        // A failed QVERIFY leaves only this lambda. The file is closed, and its text flushed, when
        // the lambda ends, before any view reads it.
        const auto write = [this](const QString &name, const char *text) {
            QFile file(m_dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        };
        write(QStringLiteral("Host.qml"), kHost);
        write(QStringLiteral("Page.qml"), kPage);
        m_page = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("Page.qml")));
    }

    void init()
    {
        m_view = std::make_unique<QQuickView>();
        // Comes before setSource, which loads the host page and needs its imports resolved.
        m_view->engine()->addImportPath(QStringLiteral("qrc:/"));
        m_view->setSource(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("Host.qml"))));
        QVERIFY2(m_view->status() == QQuickView::Ready, qPrintable(m_view->errors().value(0).toString()));
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        m_view->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
        // The navigator is one shared instance, so this makes sure that it has a stack before the
        // test pushes.
        QVERIFY(PageNavigator::instance().navigationReady());
    }

    // Also runs after a failed test, so no page is left over for the next one.
    void cleanup() { m_view.reset(); }

    void closedPageGivesItsResult()
    {
        std::list<std::optional<QVariant>> results;
        // The title given here replaces the one written in the page file.
        std::optional<QVariant> *result = push(results, {{QStringLiteral("title"), QStringLiteral("编辑用户")}});
        QCOMPARE(top()->property("title").toString(), QStringLiteral("编辑用户"));
        QCOMPARE(top()->property("pushed").toBool(), true);
        QObject *controller = top()->findChild<QObject *>(QStringLiteral("controller"));
        QVERIFY(controller);

        // The navigator gets an object inside the page, not the page, and has to find the page it
        // belongs to.
        PageNavigator::instance().close(controller, 42);
        QTRY_VERIFY(result->has_value());
        // The first star follows the pointer to the slot, the second opens the optional.
        QCOMPARE(**result, QVariant(42));
        QCOMPARE(depth(), 1);
    }

    void pageLeftOtherwiseGivesNothing()
    {
        std::list<std::optional<QVariant>> results;
        std::optional<QVariant> *byEscape = push(results);
        escape();
        QTRY_VERIFY(byEscape->has_value());
        // The wait has ended, but with an invalid QVariant, which is how a page left without a
        // result differs from one still open.
        QVERIFY(!(*byEscape)->isValid());

        std::optional<QVariant> *byButton = push(results);
        QQuickItem *back = top()->findChild<QQuickItem *>(QStringLiteral("frameBack"));
        QVERIFY(back && back->isVisible());
        // Emits the button's signal by name, so no mouse position is needed.
        QMetaObject::invokeMethod(back, "clicked");
        QTRY_VERIFY(byButton->has_value());
        QVERIFY(!(*byButton)->isValid());
        QCOMPARE(depth(), 1);
    }

    void popToFirstPageLeavesEveryPage()
    {
        std::list<std::optional<QVariant>> results;
        std::optional<QVariant> *lower = push(results);
        std::optional<QVariant> *upper = push(results);
        PageNavigator::instance().popToFirstPage();
        // Waits for both slots in one condition, as the order in which the two pages end is not
        // part of the test.
        QTRY_VERIFY(lower->has_value() && upper->has_value());
        QVERIFY(!(*lower)->isValid() && !(*upper)->isValid());
        QCOMPARE(depth(), 1);
    }

    // Closing a page under another takes the one above with it; only the closed one has a result.
    void closingALowerPageTakesThoseAbove()
    {
        std::list<std::optional<QVariant>> results;
        std::optional<QVariant> *lower = push(results);
        // Remembered now, because after the second push top() returns the page above it.
        QQuickItem *lowerPage = top();
        std::optional<QVariant> *upper = push(results);
        PageNavigator::instance().close(lowerPage, QStringLiteral("done"));
        QTRY_VERIFY(lower->has_value() && upper->has_value());
        QCOMPARE(**lower, QVariant(QStringLiteral("done")));
        QVERIFY(!(*upper)->isValid());
        QCOMPARE(depth(), 1);
    }

    // A replaced page is left without a result; the new one takes its place at the same depth and gives its
    // own result to the replacer's wait.
    void replacedPageTakesTheSamePlace()
    {
        std::list<std::optional<QVariant>> results;
        std::optional<QVariant> *old = push(results, {{QStringLiteral("title"), QStringLiteral("第一季")}});
        QObject *controller = top()->findChild<QObject *>(QStringLiteral("controller"));
        // The push helper does not fit here: it waits for the depth to grow, and a replacement
        // leaves it at 2.
        std::optional<QVariant> *replacement = &results.emplace_back();
        (void)keep(PageNavigator::instance().replace(controller, m_page, {{QStringLiteral("title"), QStringLiteral("第二季")}}),
                   replacement);
        QTRY_VERIFY(old->has_value());
        QVERIFY(!(*old)->isValid());
        // The depth is the same before and after, so the title is what shows that the new page has
        // arrived.
        QTRY_COMPARE(top()->property("title").toString(), QStringLiteral("第二季"));
        QCOMPARE(depth(), 2);
        QVERIFY(!replacement->has_value());
        PageNavigator::instance().close(top(), 7);
        QTRY_VERIFY(replacement->has_value());
        QCOMPARE(**replacement, QVariant(7));
        QCOMPARE(depth(), 1);
    }

    void pageRefusingBackStays()
    {
        std::list<std::optional<QVariant>> results;
        // With handlesBack set, a request to go back is passed to the page and does not close it.
        std::optional<QVariant> *result = push(results, {{QStringLiteral("handlesBack"), true}});
        QQuickItem *page = top();
        escape();
        QMetaObject::invokeMethod(page->findChild<QQuickItem *>(QStringLiteral("frameBack")), "clicked");
        // Nothing announces that a page has stayed, so the test gives a wrong close some time to
        // show.
        QTest::qWait(50);
        QCOMPARE(depth(), 2);
        // One request came from the Escape key and one from the button.
        QCOMPARE(page->property("backs").toInt(), 2);
        QVERIFY(!result->has_value());
        // Closing from code still works on a page that refuses back.
        PageNavigator::instance().close(page);
        QTRY_VERIFY(result->has_value());
    }

    // The first page has no back button; a page that cannot be built is left at once.
    void firstPageAndBrokenPage()
    {
        QQuickItem *back = top()->findChild<QQuickItem *>(QStringLiteral("frameBack"));
        QVERIFY(back && !back->isVisible());
        std::optional<QVariant> result;
        // Must be set before the push that causes the warning. The test also fails if no such
        // warning comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("No such file")));
        (void)keep(PageNavigator::instance().push(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("None.qml")))),
                   &result);
        QTRY_VERIFY(result.has_value());
        QVERIFY(!result->isValid());
        QCOMPARE(depth(), 1);
    }

    // Without a window every push is left at once.
    void detachedNavigatorAnswersAtOnce()
    {
        // The later reset in cleanup then finds no window and does nothing.
        m_view.reset();
        QVERIFY(!PageNavigator::instance().navigationReady());
        std::optional<QVariant> result;
        (void)keep(PageNavigator::instance().push(m_page), &result);
        // Checked without waiting, so the push must have ended before control came back here.
        QVERIFY(result.has_value() && !result->isValid());
    }
};

QTEST_MAIN(TestPageStack)
#include "tst_page_stack.moc"
