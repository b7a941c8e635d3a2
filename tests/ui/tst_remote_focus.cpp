#include "core/async.h"
#include "support/page_window.h"
#include "support/quick_items.h"
#include "support/test_support.h"
#include "support/window_test.h"
#include "ui/app_navigator.h"

#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

// The focus kit's rules in a television window over a page stack, as the root shows pages: where a pushed page
// puts the focus first, where an arrow goes from a container, from a control since hidden, from a rail's edge or
// a grid's first column, and where the focus goes when the focused control is rebuilt; and that the window shows
// the control the focus ends on. Each row is a page, what the test does to it (focus an item, call the page's
// act()), the remote keys, and where the focus ends.
namespace {

using test::findItem;

// Two buttons in the title bar's place, two in the content: the content comes first.
const char kForm[] = R"(import QtQuick
import QtQuick.Controls
import Kavelin.Ui
ScreenFrame {
    title: "表单"
    actions: [ AppButton { objectName: "save"; text: "保存"; flat: true } ]
    // Built hidden with its retry shown, as a failure panel waiting for its turn.
    StatusPanel {
        anchors.fill: parent
        visible: false
        title: "无法读取设置"
        retryVisible: true
    }
    Column {
        x: 24; y: 24
        spacing: 12
        // Lower by a few pixels, still on the first line: the left one reads first.
        Item {
            width: 600; height: 60
            AppButton { objectName: "right"; x: 300; y: 0; text: "右" }
            AppButton { objectName: "left"; x: 0; y: 8; text: "左" }
        }
        Column {
            spacing: 12
            AppButton { id: middle; objectName: "middle"; text: "中" }
            AppButton { objectName: "below"; text: "下" }
        }
        FocusScope {
            objectName: "scope"
            width: 600; height: 60
            Row {
                spacing: 12
                AppButton { objectName: "inner-1"; text: "一" }
                AppButton { objectName: "inner-2"; text: "二" }
            }
        }
        AppTextField {
            objectName: "field"
            width: 400
            rightPadding: 56
            AppIconButton {
                objectName: "eye"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                // A little off the middle, as a field's layout may leave its button.
                anchors.verticalCenterOffset: 2
                glyph: Icons.eye
            }
        }
        AppButton { objectName: "after-field"; text: "后" }
    }
    function act() { middle.visible = false }
}
)";

// A plain button far down a list, as a footer: not one of the kit's targets, which reveal themselves.
const char kFar[] = R"(import QtQuick
import QtQuick.Controls
import Kavelin.Ui
ScreenFrame {
    title: "列表"
    Flickable {
        objectName: "list"
        anchors.fill: parent
        clip: true
        contentHeight: 2200
        Button { objectName: "near"; x: 24; y: 24; text: "上" }
        Button { objectName: "far"; x: 24; y: 2100; text: "下" }
    }
}
)";

// Content that shows a moment after the page, as a form read from the core.
const char kLate[] = R"(import QtQuick
import QtQuick.Controls
import Kavelin.Ui
ScreenFrame {
    title: "稍后"
    actions: [ AppButton { objectName: "save"; text: "保存"; flat: true } ]
    AppButton { id: late; objectName: "late"; x: 24; y: 24; text: "内容"; visible: false }
    Timer { interval: 300; running: true; onTriggered: late.visible = true }
}
)";

// A repeater's buttons, rebuilt for every new list.
const char kRebuilt[] = R"(import QtQuick
import QtQuick.Controls
import Kavelin.Ui
ScreenFrame {
    id: page
    title: "重建"
    property var names: ["x", "y", "z"]
    property var next: []
    Column {
        x: 24; y: 24
        spacing: 12
        Repeater {
            model: page.names
            AppButton {
                required property string modelData
                objectName: "item-" + modelData
                text: modelData
            }
        }
    }
    function act() { names = next }
}
)";

// A remote rail beside a grid of tall tiles, laid out as the home screen lays out its television layout.
const char kRailAndGrid[] = R"(import QtQuick
import Kavelin.Ui
ScreenFrame {
    title: "首页"
    Column {
        x: 0; y: 18
        spacing: 14
        Repeater {
            model: 4
            RemoteButton {
                required property int index
                objectName: "rail-" + index
                x: 12
                width: 140
                label: "导航 " + index
                hasAction: true
            }
        }
    }
    RemoteGrid {
        id: grid
        x: 165; y: 66
        width: 1115; height: 640
        columns: 7
        extent: 282
        spacing: 14
        leftPadding: 18
        topPadding: 2
        rightPadding: 18
        model: ["a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p"]
        delegate: RemoteTarget {
            required property int index
            objectName: "tile-" + index
            width: grid.itemWidth
            height: grid.extent
            hasAction: true
        }
    }
}
)";

int keyOf(const QString &name)
{
    static const QHash<QString, int> keys{{QStringLiteral("Up"), Qt::Key_Up},
                                          {QStringLiteral("Down"), Qt::Key_Down},
                                          {QStringLiteral("Left"), Qt::Key_Left},
                                          {QStringLiteral("Right"), Qt::Key_Right}};
    return keys.value(name);
}

} // namespace

class TestRemoteFocus : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    test::PageWindow m_window;

    QUrl write(const QString &name, const char *text)
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) < 0)
            return {};
        return QUrl::fromLocalFile(file.fileName());
    }

    [[nodiscard]] QString focusedName() const
    {
        QQuickItem *focused = m_window.view->activeFocusItem();
        return focused ? focused->objectName() : QStringLiteral("<none>");
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void init() { m_window.show(QStringLiteral("television")); }

    void cleanup() { m_window.view.reset(); }

    void rules_data()
    {
        QTest::addColumn<QString>("page");
        // The item given the focus once the page settled on its first focus ("" for none).
        QTest::addColumn<QString>("start");
        // Calls the page's act() (after `start`) and then, for a rebuilt list, these names.
        QTest::addColumn<QStringList>("act");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("focused");

        const QStringList none;
        QTest::newRow("a pushed page starts on its content's first control, not a hidden panel's")
            << "form" << "" << none << none << "left";
        QTest::newRow("a page whose content comes later starts on its title bar, then on the content's first")
            << "late" << "" << none << none << "late";
        QTest::newRow("an arrow from a container goes to its first control, whatever the direction")
            << "form" << "scope" << none << QStringList{"Up"} << "inner-1";
        QTest::newRow("then on by geometry") << "form" << "scope" << none << QStringList{"Up", "Right"} << "inner-2";
        QTest::newRow("a control hidden while focused hands arrows to its holder's first")
            << "form" << "middle" << QStringList{"act"} << QStringList{"Down"} << "below";
        QTest::newRow("a field's own button is reached and left")
            << "form" << "field" << none << QStringList{"Right"} << "eye";
        QTest::newRow("and left again") << "form" << "field" << none << QStringList{"Right", "Left"} << "field";
        QTest::newRow("down from a field passes its own button by") << "form" << "field" << none
                                                                   << QStringList{"Down"} << "after-field";
        QTest::newRow("a rebuilt control hands the focus to its replacement")
            << "rebuilt" << "item-y" << QStringList{"act", "w", "x", "y", "z"} << none << "item-y";
        QTest::newRow("a rebuilt control that went hands it to its nearest neighbour")
            << "rebuilt" << "item-y" << QStringList{"act", "x", "z"} << none << "item-z";
        QTest::newRow("the rail's last button goes down to the grid's first row beside it")
            << "rail" << "rail-3" << none << QStringList{"Down"} << "tile-0";
        QTest::newRow("the grid's first column goes left to the nearest rail button")
            << "rail" << "tile-7" << none << QStringList{"Left"} << "rail-3";
        QTest::newRow("and back right to the row beside it") << "rail" << "tile-7" << none
                                                             << QStringList{"Left", "Right"} << "tile-0";
        QTest::newRow("the grid moves by rows itself") << "rail" << "tile-0" << none << QStringList{"Down"}
                                                       << "tile-7";
        QTest::newRow("a plain control an arrow reaches is scrolled into view")
            << "far" << "near" << none << QStringList{"Down"} << "far";
    }

    void rules()
    {
        QFETCH(QString, page);
        QFETCH(QString, start);
        QFETCH(QStringList, act);
        QFETCH(QStringList, keys);
        QFETCH(QString, focused);
        const QUrl url = page == u"form"      ? write(QStringLiteral("Form.qml"), kForm)
                         : page == u"rebuilt" ? write(QStringLiteral("Rebuilt.qml"), kRebuilt)
                         : page == u"far"     ? write(QStringLiteral("Far.qml"), kFar)
                         : page == u"late"    ? write(QStringLiteral("Late.qml"), kLate)
                                              : write(QStringLiteral("RailAndGrid.qml"), kRailAndGrid);
        QVERIFY(url.isValid());
        fireAndForget(PageNavigator::instance().push(url, {}));
        QTRY_COMPARE(m_window.depth(), 2);
        QQuickItem *shown = m_window.top();
        // The page's first focus lands after the frame that shows it.
        QTRY_VERIFY(m_window.view->activeFocusItem() && m_window.view->activeFocusItem() != shown);
        if (!start.isEmpty()) {
            QQuickItem *item = findItem(shown, start);
            QVERIFY2(item, qPrintable(start));
            item->forceActiveFocus();
            QCOMPARE(focusedName(), start);
        }
        if (!act.isEmpty()) {
            if (act.size() > 1)
                shown->setProperty("next", QVariant(act.mid(1)));
            QMetaObject::invokeMethod(shown, "act");
        }
        for (const QString &key : std::as_const(keys))
            QTest::keyClick(m_window.view.get(), Qt::Key(keyOf(key)));
        QTRY_COMPARE(focusedName(), focused);
        QQuickItem *item = m_window.view->activeFocusItem();
        QVERIFY(item->isVisible());
        // Where the focus is, the window shows it.
        const QRectF window(QPointF(0, 0), m_window.view->size());
        QTRY_VERIFY2(window.contains(item->mapRectToScene(QRectF(QPointF(0, 0), item->size()))),
                     qPrintable(focused + QStringLiteral(" lies outside the window")));
    }
};

WINDOW_TEST_MAIN(TestRemoteFocus)

#include "tst_remote_focus.moc"
