#pragma once

#include "ui/quick_setup.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <memory>

namespace test {

// A window over a page stack, as the root shows pages: the theme of `mode` ("light", "dark", "television" or
// "television-light", television mode over the light theme), the window's keys, the toast and dialog hosts. Pages
// go on the stack through PageNavigator; each state can be saved as a picture beside the test, for a person to
// look at.
class PageWindow
{
public:
    std::unique_ptr<QQuickView> view;

    void show(const QString &mode)
    {
        view = std::make_unique<QQuickView>();
        QuickSetup::prepareEngine(*view->engine());
        QQmlComponent component(view->engine());
        component.setData(kHost, QUrl());
        auto *root = qobject_cast<QQuickItem *>(component.createWithInitialProperties({{QStringLiteral("mode"), mode}}));
        QVERIFY2(root, qPrintable(component.errorString()));
        view->setContent(QUrl(), &component, root);
        view->resize(1280, 800);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        view->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
    }

    [[nodiscard]] QQuickItem *stack() const { return view->rootObject()->property("stack").value<QQuickItem *>(); }
    [[nodiscard]] int depth() const { return stack()->property("depth").toInt(); }
    [[nodiscard]] QQuickItem *top() const { return stack()->property("currentItem").value<QQuickItem *>(); }

    // Saves the window as <name>.png beside the test, once animations and progress bars have settled.
    void grab(const QString &name)
    {
        // A page still sliding in would show the one under it at an edge.
        QVERIFY(QTest::qWaitFor([this] { return !stack()->property("busy").toBool(); }, 20000));
        QTest::qWait(400);
        const QImage image = view->grabWindow();
        QVERIFY(!image.isNull());
        const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(name + QStringLiteral(".png"));
        QVERIFY(image.save(path));
        qInfo("saved %s", qPrintable(path));
    }

private:
    static constexpr char kHost[] = R"(import QtQuick
import QtQuick.Controls
import Kavelin.Ui
ThemedLayout {
    id: host
    property string mode: "light"
    width: 1280; height: 800
    television: mode.startsWith("television")
    theme: mode === "television" ? AppTheme.televisionTheme(AppTheme.dark)
         : mode === "television-light" ? AppTheme.televisionTheme(AppTheme.light)
         : mode === "dark" ? AppTheme.dark : AppTheme.light
    readonly property alias stack: stack
    WindowKeys { window: stack.Window.window; pages: stack; television: host.television }
    PageStack {
        id: stack
        anchors.fill: parent
        focus: true
        initialItem: ScreenFrame { title: "设置" }
    }
    ToastHost { anchors.fill: parent }
    DialogHost {}
}
)";
};

} // namespace test
