/*
 * Renders one scene per data row in a real window, drives its search field with key events up to a
 * marked suggestion, checks where the list sits, and writes the window's picture to a file. Each
 * row goes from pictures() into grab(), which loads the scene, opens the television dialog over it
 * if asked, plugs in a source of fixed suggestions and hands the window to save(). The debounce
 * runs on a manual clock that the code advances, while exposure, focus and drawing are awaited in
 * real time.
 */
#include "catalog/search_input.h"
#include "catalog/television_search_dialog.h"
#include "core/async.h"
#include "support/quick_items.h"
#include "support/scopes.h"
#include "support/test_support.h"
#include "ui/dialogs.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTest>

// The search field with open suggestions, the recent searches, the selection bar and the television search
// dialog, in the standard and television themes, saved as PNGs beside the test for a person to look at.
namespace {

// Completes without suspending, so the suggestions are ready as soon as the field asks for them.
QCoro::Task<QStringList> answer(QStringList options)
{
    co_return options;
}

void typeText(QWindow *window, const QString &text)
{
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

} // namespace

class TestSearchGallery : public QObject
{
    Q_OBJECT

    const QStringList m_recent{QStringLiteral("闪婚"), QStringLiteral("战神归来"), QStringLiteral("重生八零")};

    void grab(const QString &mode, bool dialog)
    {
        test::ManualClockScope clock;
        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        // Initial properties must be in place before setSource(), which creates the root object.
        view.setInitialProperties({{QStringLiteral("mode"), mode}, {QStringLiteral("recent"), m_recent}});
        view.setSource(QUrl::fromLocalFile(QStringLiteral(KAVELIN_SEARCH_GALLERY_DIR "/SearchGallery.qml")));
        QVERIFY2(view.status() == QQuickView::Ready,
                 qPrintable(view.errors().isEmpty() ? QString() : view.errors().first().toString()));
        view.resize(1280, 800);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&view));

        const QStringList options{QStringLiteral("千金归来"), QStringLiteral("真假千金之豪门风云"),
                                  QStringLiteral("千金难求：总裁的替身娇妻回来了，全城都在等她的答案"),
                                  QStringLiteral("重生千金复仇记")};
        QQuickItem *field = nullptr;
        if (dialog) {
            TelevisionSearch request;
            request.title = QStringLiteral("搜索红果短剧");
            request.recent = m_recent;
            request.initialText = QString();
            // The answer is not awaited: the dialog just has to stay open for the pictures until
            // the dismissal at the end.
            fireAndForget(showTelevisionSearch(std::move(request)));
            QObject *host = view.rootObject()->findChild<QObject *>(QStringLiteral("dialogHost"));
            QTRY_VERIFY(host && host->property("opened").toBool());
            QQuickItem *input = test::findItem(view.contentItem(), QStringLiteral("television-search-input"));
            QVERIFY(input);
            field = input->findChild<QQuickItem *>(QStringLiteral("search-field"));
            // The list is captured by copy because the view, declared earlier, is destroyed after
            // `options`. The cancel callback is empty, as answer() leaves no read waiting.
            input->findChild<SearchInput *>()->setSuggestions([options](QString) { return answer(options); }, {});
        } else {
            QQuickItem *input = test::findItem(view.contentItem(), QStringLiteral("input"));
            field = input->findChild<QQuickItem *>(QStringLiteral("search-field"));
            input->findChild<SearchInput *>()->setSuggestions([options](QString) { return answer(options); }, {});
        }
        QVERIFY(field);
        const QString name = QStringLiteral("search-%1%2").arg(mode, dialog ? QStringLiteral("-dialog") : QString());
        // Taken before typing, with the field still empty. A light dialog row gives
        // search-light-dialog.png here and search-light-dialog-suggestions.png below.
        if (dialog)
            save(view, name);
        field->forceActiveFocus();
        typeText(&view, QStringLiteral("千金"));
        clock->advance(SearchInput::kDebounceMs);
        QTRY_VERIFY(field->parentItem()->property("listShown").toBool());
        QTest::keyClick(&view, Qt::Key_Down);
        // The list hangs below the field, within its width, with the first suggestion marked.
        QQuickItem *row = nullptr;
        // The lookup is repeated inside the wait because the row may not exist yet; the pointer it
        // finds is used by the checks below.
        QTRY_VERIFY((row = test::findItem(view.contentItem(), QStringLiteral("search-suggestion-0"))));
        QTRY_VERIFY(row->property("marked").toBool());
        // Field and row have different parents, so both boxes are taken to scene coordinates
        // before they are compared, with one unit of slack at the sides.
        const QRectF box = field->mapRectToScene(QRectF(QPointF(), field->size()));
        const QRectF shown = row->mapRectToScene(QRectF(QPointF(), row->size()));
        QVERIFY2(shown.top() >= box.bottom(), qPrintable(QStringLiteral("%1 / %2").arg(shown.top()).arg(box.bottom())));
        QVERIFY(shown.left() >= box.left() - 1 && shown.right() <= box.right() + 1);
        save(view, dialog ? name + QStringLiteral("-suggestions") : name);
        // Dialogs is a shared instance that outlives this view, so the request is ended before the
        // next row opens its own window.
        Dialogs::instance().dismiss(Dialogs::instance().request());
    }

    // A failed check returns from this function alone: grab() goes on, although the test is
    // already marked as failed.
    static void save(QQuickView &view, const QString &name)
    {
        // Real time, not the manual clock: events are processed for 600 ms so that the scene can
        // settle before it is grabbed.
        QTest::qWait(600);
        const QImage image = view.grabWindow();
        QVERIFY(!image.isNull());
        const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(name + QStringLiteral(".png"));
        QVERIFY(image.save(path));
        qInfo("saved %s", qPrintable(path));
    }

private Q_SLOTS:
    // The style has to be chosen before the first scene that uses Qt Quick Controls is loaded.
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    void pictures_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("dialog");
        QTest::newRow("light") << "light" << false;
        QTest::newRow("dark") << "dark" << false;
        QTest::newRow("television") << "television" << false;
        QTest::newRow("light, dialog") << "light" << true;
        QTest::newRow("television, dialog") << "television" << true;
    }

    void pictures()
    {
        QFETCH(QString, mode);
        QFETCH(bool, dialog);
        grab(mode, dialog);
    }
};

QTEST_MAIN(TestSearchGallery)
#include "tst_search_gallery.moc"
