/*
 * Loads one DramaTile into a real QQuickView through a small QML host and checks what it draws,
 * requests and emits. initTestCase writes a cover picture and the host document to a temporary
 * directory; a test then prepares a FakeRepository and a Drama and hands both to show(), which
 * returns the exposed window. An entry in repository.paths for the drama's id gives a shown cover,
 * and leaving it out gives a failed one. From there the tests set properties, send mouse or key
 * input and read back item properties, the repository's recorded calls or the host's list of
 * events.
 */
#include "support/drama_builder.h"
#include "support/fake_repository.h"
#include "support/test_support.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QStyleHints>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// A drama tile in a window, with the overlays that are built only while shown: the badge and the "重试海报"
// button of a failed cover.
class TestDramaTile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // This path and m_host lie inside m_dir and stay empty until initTestCase fills them, so they
    // are good for as long as the test object holds the directory.
    QString m_cover;
    QString m_host;

    // The .invalid domain is reserved and never resolves, so the cover has to come from a path the
    // repository hands out. Tests enter that path under the same id they pass here.
    static Drama drama(const QString &id)
    {
        Drama drama = makeDrama(id, QStringLiteral("逆袭千金归来"));
        drama.cover = QStringLiteral("https://img.invalid/") + id;
        drama.episodes = 80;
        return drama;
    }

    // Items of the tile whose "text" property reads `text`, shown or not.
    static QList<QQuickItem *> texts(QQuickItem *root, const QString &text)
    {
        // findChildren follows object parents, not the visual tree, and goes down recursively.
        // Hidden items are returned too, so callers combine this with shown().
        QList<QQuickItem *> found;
        const QList<QQuickItem *> items = root->findChildren<QQuickItem *>();
        for (QQuickItem *item : items) {
            // inherits() compares class names along the base classes, so Text types derived in QML
            // match, while a button that merely has a "text" property does not.
            if (item->inherits("QQuickText") && item->property("text") == text)
                found << item;
        }
        return found;
    }

    // True for a null item, because the loop body then does not run; whether an item exists has to
    // be checked separately.
    static bool shown(QQuickItem *item)
    {
        for (; item; item = item->parentItem()) {
            if (!item->isVisible())
                return false;
        }
        return true;
    }

    // Returns null when the host does not load or its window is not exposed, so a caller verifies
    // the result before using it. The repository is passed as a bare pointer: callers declare it
    // before the view, which makes the view go first.
    std::unique_ptr<QQuickView> show(FakeRepository *repository, const Drama &shownDrama)
    {
        auto view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/"));
        // Has to come before setSource: initial properties are applied while the root object is
        // being created, so the tile gets both through the host's aliases before it completes.
        view->setInitialProperties({{QStringLiteral("repository"), QVariant::fromValue<QObject *>(repository)},
                                    {QStringLiteral("drama"), QVariant::fromValue(shownDrama)}});
        view->setSource(QUrl::fromLocalFile(m_host));
        // A local file loads synchronously, so the status is final here and anything but Ready is
        // a failure.
        if (view->status() != QQuickView::Ready) {
            qWarning() << view->errors();
            return {};
        }
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get()))
            return {};
        return view;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_cover = m_dir.filePath(QStringLiteral("cover.jpg"));
        // 300 by 450 has the same proportions as the tile's cover area, 150 by 225.
        QImage image(300, 450, QImage::Format_RGB32);
        image.fill(QColor(200, 80, 60));
        QVERIFY(image.save(m_cover, "JPEG"));
        m_host = m_dir.filePath(QStringLiteral("TileHost.qml"));
        // The file is flushed and closed when `host` goes out of scope, so the document is
        // complete on disk before the first test loads it.
        QFile host(m_host);
        QVERIFY(host.open(QIODevice::WriteOnly));
        // `more` is a Component, so the action button does not exist until withButton turns true.
        // `after` gives the window a focus stop outside the tile. `events` gathers the tile's
        // signals in the order they are raised.
        host.write("import QtQuick\n"
                   "import Kavelin.Ui\n"
                   "ThemedLayout {\n"
                   "    property alias repository: tile.repository\n"
                   "    property alias drama: tile.drama\n"
                   "    readonly property alias tile: tile\n"
                   "    property bool withButton: false\n"
                   "    width: 300; height: 400\n"
                   "    theme: AppTheme.light\n"
                   "    Component {\n"
                   "        id: more\n"
                   "        AppIconButton { objectName: \"actionButton\"; glyph: Icons.more }\n"
                   "    }\n"
                   "    AppButton { objectName: \"after\"; x: 160; text: \"下一个\" }\n"
                   "    DramaTile {\n"
                   "        id: tile\n"
                   "        width: 150; height: Widgets.tileExtent(150, false)\n"
                   "        hasAction: true\n"
                   "        actionButton: withButton ? more : null\n"
                   "        property var events: []\n"
                   "        onTapped: events.push(\"tapped\")\n"
                   "        onMenuRequested: events.push(\"menu\")\n"
                   "        onLongPressed: events.push(\"long press\")\n"
                   "    }\n"
                   "}\n");
    }

    // The badge covers the bottom of the cover in place of the episode count, and goes again with its text.
    void badgeReplacesTheEpisodeCount()
    {
        FakeRepository repository;
        repository.paths.insert(QStringLiteral("d1"), m_cover);
        const auto view = show(&repository, drama(QStringLiteral("d1")));
        QVERIFY(view);
        auto *tile = view->rootObject()->property("tile").value<QQuickItem *>();
        const QString badge = QStringLiteral("更新至第 30 集 · 看到第 12 集");
        const QString count = QStringLiteral("共 80 集");
        QVERIFY(texts(tile, badge).isEmpty());
        QCOMPARE(texts(tile, count).size(), 1);
        QVERIFY(shown(texts(tile, count).first()));

        tile->setProperty("badge", badge);
        QCOMPARE(texts(tile, badge).size(), 1);
        QQuickItem *badgeText = texts(tile, badge).first();
        QVERIFY(shown(badgeText));
        QVERIFY(!shown(texts(tile, count).first()));
        // Across the bottom of the cover, whose height is one and a half widths.
        const QRectF area = badgeText->mapRectToItem(tile, QRectF(0, 0, badgeText->width(), badgeText->height()));
        QVERIFY(area.width() > 100);
        // The tile is 150 wide, so its cover ends at 225; less than one pixel of difference is
        // left for rounding.
        QVERIFY(qAbs(area.bottom() - 150 * 1.5) < 1);

        tile->setProperty("badge", QString());
        // Retried, unlike the checks after the badge was set: an item taken down by QML may be
        // deleted later, from the event loop.
        QTRY_VERIFY(texts(tile, badge).isEmpty());
        QVERIFY(shown(texts(tile, count).first()));
    }

    // A source's title and category are shown as their characters: markup in them draws no picture and no link,
    // and the address an image names is never asked for.
    void markupInASourcesTextsShowsAsText()
    {
        QTcpServer server;
        // With no port given the system picks a free one, and serverPort() then puts it into the
        // addresses below.
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QString title =
            QStringLiteral("<img src=\"http://127.0.0.1:%1/t.png\" width=\"90\">归来").arg(server.serverPort());
        const QString category = QStringLiteral("<a href=\"http://127.0.0.1:%1/\"><b>都市</b></a>").arg(server.serverPort());
        FakeRepository repository;
        // The cover comes from a local path, so a connection to the server could come from nothing
        // but the texts.
        repository.paths.insert(QStringLiteral("d1"), m_cover);
        Drama hostile = drama(QStringLiteral("d1"));
        hostile.title = title;
        hostile.category = category;
        const auto view = show(&repository, hostile);
        QVERIFY(view);
        auto *tile = view->rootObject()->property("tile").value<QQuickItem *>();
        // Laid out and drawn, nothing asked for: an image the text would load is requested at its layout.
        QVERIFY(!server.waitForNewConnection(1500));
        for (const QString &text : {title, category}) {
            // The match is on the raw string, tags included, so a tile that stripped or escaped
            // the markup would give no item here.
            QCOMPARE(texts(tile, text).size(), 1);
            QQuickItem *shownText = texts(tile, text).first();
            QVERIFY(shown(shownText));
            // Text's default format, AutoText, turns to styled text when it sees tags like these,
            // although the "text" property reads the same. The format therefore needs a check of
            // its own.
            QCOMPARE(shownText->property("textFormat").toInt(), int(Qt::PlainText));
        }
    }

    // A failed cover offers "重试海报", which asks the repository again with force; a shown cover has no such
    // button.
    void failedCoverOffersARetry()
    {
        FakeRepository repository;
        const auto view = show(&repository, drama(QStringLiteral("d1")));
        QVERIFY(view);
        QQuickItem *root = view->rootObject();
        // A QPointer turns null when the button is destroyed, which the wait after the click
        // relies on.
        QPointer<QQuickItem> button;
        QTRY_VERIFY((button = root->findChild<QQuickItem *>(QStringLiteral("coverRetry"))));
        QVERIFY(shown(button));
        // The single call so far is the tile's own first request, made without force.
        QCOMPARE(repository.coverCalls.size(), 1);
        QVERIFY(!repository.coverCalls.last().force);

        // Entered before the click, so that the repeated request finds a cover; without it the
        // retry would fail again.
        repository.paths.insert(QStringLiteral("d1"), m_cover);
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre.toPoint());
        QTRY_COMPARE(repository.coverCalls.size(), 2);
        QVERIFY(repository.coverCalls.last().force);
        // Waits for the button to be deleted, not merely hidden; the line after it makes sure no
        // new one took its place.
        QTRY_VERIFY(!button);
        QVERIFY(!root->findChild<QQuickItem *>(QStringLiteral("coverRetry")));
    }

    // Buttons the tile builds after it was completed (the action button, "重试海报") never become focus stops
    // of their own: tabbing through the window meets the tile once.
    void laterButtonsStayOutOfTheFocusChain()
    {
        // No path is entered, so the cover fails and the retry button gets built as well.
        FakeRepository repository;
        const auto view = show(&repository, drama(QStringLiteral("d1")));
        QVERIFY(view);
        QQuickItem *root = view->rootObject();
        auto *tile = root->property("tile").value<QQuickItem *>();
        root->setProperty("withButton", true);
        QQuickItem *action = nullptr;
        QQuickItem *retry = nullptr;
        // The two lookups run in one condition, so both buttons have to exist at the same moment
        // before their pointers are used.
        QTRY_VERIFY((action = root->findChild<QQuickItem *>(QStringLiteral("actionButton")))
                    && (retry = root->findChild<QQuickItem *>(QStringLiteral("coverRetry"))));
        QVERIFY(tile->isAncestorOf(action) && tile->isAncestorOf(retry));
        for (QQuickItem *button : {action, retry}) {
            QVERIFY(!button->activeFocusOnTab());
            QCOMPARE(button->property("focusPolicy").toInt(), int(Qt::NoFocus));
        }
        // Around the chain from the tile and back: the tile is its only stop inside the tile.
        int stopsInTile = 0;
        QQuickItem *at = tile;
        // The step that comes back to the tile is counted too, so a chain of tile, after, tile
        // ends with a count of 1. The limit of 20 ends a chain that never returns to the tile, and
        // the comparison of `at` below then fails.
        for (int step = 0; step < 20; ++step) {
            at = at->nextItemInFocusChain(true);
            if (at == tile || tile->isAncestorOf(at))
                ++stopsInTile;
            if (at == tile)
                break;
        }
        QCOMPARE(at, tile);
        QCOMPARE(stopsInTile, 1);
        // Shows that the chain has a stop outside the tile to pass through, so coming back to the
        // tile means something.
        QVERIFY(root->findChild<QQuickItem *>(QStringLiteral("after"))->activeFocusOnTab());
    }

    // Which signal each gesture raises: a long press asks for the menu when nothing handles the long press.
    void gesturesRaiseTheirSignals_data()
    {
        // The test body matches these names as text: "tap", "right" and "hold" use the mouse,
        // "select" the Select key, and whatever else is sent as the Menu key.
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<bool>("hasMenu");
        QTest::addColumn<bool>("hasLongPress");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("tap") << "tap" << false << false << QStringList{"tapped"};
        QTest::newRow("select key") << "select" << false << false << QStringList{"tapped"};
        QTest::newRow("right click with a menu") << "right" << true << false << QStringList{"menu"};
        QTest::newRow("right click without one") << "right" << false << false << QStringList{};
        QTest::newRow("menu key with a menu") << "menu key" << true << false << QStringList{"menu"};
        QTest::newRow("menu key without one") << "menu key" << false << false << QStringList{};
        QTest::newRow("long press") << "hold" << true << true << QStringList{"long press"};
        QTest::newRow("long press falls back to the menu") << "hold" << true << false << QStringList{"menu"};
        QTest::newRow("long press with neither") << "hold" << false << false << QStringList{};
    }

    void gesturesRaiseTheirSignals()
    {
        QFETCH(QString, gesture);
        QFETCH(bool, hasMenu);
        QFETCH(bool, hasLongPress);
        QFETCH(QStringList, expected);
        FakeRepository repository;
        // With a cover shown there is no retry button that could take the press meant for the
        // tile.
        repository.paths.insert(QStringLiteral("d1"), m_cover);
        const auto view = show(&repository, drama(QStringLiteral("d1")));
        QVERIFY(view);
        auto *tile = view->rootObject()->property("tile").value<QQuickItem *>();
        tile->setProperty("hasMenu", hasMenu);
        tile->setProperty("hasLongPress", hasLongPress);
        const QPoint centre = tile->mapToScene(QPointF(tile->width() / 2, tile->height() / 3)).toPoint();
        if (gesture == u"tap") {
            QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre);
        } else if (gesture == u"right") {
            QTest::mouseClick(view.get(), Qt::RightButton, {}, centre);
        } else if (gesture == u"hold") {
            QTest::mousePress(view.get(), Qt::LeftButton, {}, centre);
            // Waits 200 ms beyond the platform's press-and-hold interval. qWait keeps the event
            // loop running, which the hold timer needs in order to fire.
            QTest::qWait(QGuiApplication::styleHints()->mousePressAndHoldInterval() + 200);
            QTest::mouseRelease(view.get(), Qt::LeftButton, {}, centre);
        } else {
            // Key events go to the item with active focus, so the tile must have it before the key
            // is sent.
            tile->forceActiveFocus();
            QTest::keyClick(view.get(), gesture == u"select" ? Qt::Key_Select : Qt::Key_Menu);
        }
        // The whole list is compared, so an extra signal fails the row as well, such as a tap
        // raised by the release that ends a long press.
        QCOMPARE(tile->property("events").toStringList(), expected);
    }
};

int main(int argc, char **argv)
{
    // The graphics API has to be chosen before the first window is created and the style before
    // the first Controls type is loaded, so both come ahead of the tests.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication app(argc, argv);
    TestDramaTile test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_drama_tile.moc"
