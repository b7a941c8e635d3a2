/*
 * Checks which items find the controller of an AppOrientationScope, from QML and from C++, and
 * when that controller applies its orientations. Both tests build the same small item tree in one
 * shared engine. The first loads it complete, while the second stops halfway through creation so
 * that it can listen before the scope starts.
 */
#include "ui/app_orientation_scope.h"
#include "support/test_support.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The outside item is a sibling of the scope, and inner sits below it under a plain Item, so the
// lookup has to climb more than one level. The aliases are needed because C++ cannot read QML ids
// as properties.
const QByteArray kTree = R"(
import QtQuick
import Kavelin.Ui

Item {
    property alias scope: scope
    property alias inner: inner
    property alias outside: outside

    Item {
        id: outside
        property var controller: AppOrientationScope.controller
    }
    AppOrientationScope {
        id: scope
        television: true
        Item {
            Item {
                id: inner
                property var controller: AppOrientationScope.controller
            }
        }
    }
}
)";

} // namespace

class TestOrientationScope : public QObject
{
    Q_OBJECT

    QQmlEngine m_engine;

    // The caller owns the returned root. It is null when the tree cannot be built, and the
    // component's errors are printed first.
    std::unique_ptr<QObject> load()
    {
        QQmlComponent component(&m_engine);
        // The QML comes from kTree; the URL only names it in messages and serves as the base for
        // relative paths.
        component.setData(kTree, QUrl::fromLocalFile(QStringLiteral("Tree.qml")));
        std::unique_ptr<QObject> root(component.create());
        if (!root)
            qWarning() << component.errors();
        return root;
    }

    // Gives null when the property is missing or holds no item.
    static QQuickItem *item(QObject *root, const char *name) { return root->property(name).value<QQuickItem *>(); }

private Q_SLOTS:
    // Must come before the first load, as kTree imports Kavelin.Ui.
    void initTestCase() { m_engine.addImportPath(QStringLiteral("qrc:/")); }

    void viewsBelowTheScopeFindItsControllerAndNoneAbove()
    {
        const auto root = load();
        QVERIFY(root);
        auto *scope = qobject_cast<AppOrientationScope *>(item(root.get(), "scope"));
        QVERIFY(scope);
        AppOrientationController *controller = scope->controller();
        QVERIFY(controller);
        QCOMPARE(item(root.get(), "inner")->property("controller").value<QObject *>(), controller);
        QCOMPARE(AppOrientationScope::maybeOf(item(root.get(), "inner")), controller);
        // The scope itself counts as being inside.
        QCOMPARE(AppOrientationScope::maybeOf(scope), controller);

        QQuickItem *outside = item(root.get(), "outside");
        QVERIFY(outside->property("controller").value<QObject *>() == nullptr);
        QVERIFY(AppOrientationScope::maybeOf(outside) == nullptr);
        // The root holds the scope but is above it, so it finds no controller.
        QVERIFY(AppOrientationScope::maybeOf(root.get()) == nullptr);

        // Moving a view under the scope publishes the controller to it, and moving it out takes it away.
        outside->setParentItem(scope);
        // Only the visual parent has changed, so the lookup follows that one, and the QML binding
        // has updated without a turn of the event loop.
        QCOMPARE(outside->property("controller").value<QObject *>(), controller);
        outside->setParentItem(qobject_cast<QQuickItem *>(root.get()));
        QVERIFY(outside->property("controller").value<QObject *>() == nullptr);
    }

    void appliesAtStartOnEveryModeChangeAndWhenActiveAgain()
    {
        QQmlComponent component(&m_engine);
        component.setData(kTree, QUrl::fromLocalFile(QStringLiteral("Tree.qml")));
        // beginCreate builds the objects but holds back their completion, which leaves time to
        // attach the spies before anything is applied.
        std::unique_ptr<QObject> root(component.beginCreate(m_engine.rootContext()));
        QVERIFY(root);
        auto *scope = qobject_cast<AppOrientationScope *>(item(root.get(), "scope"));
        AppOrientationController *controller = scope->controller();
        QSignalSpy applied(controller, &AppOrientationController::applied);
        QSignalSpy modes(controller, &AppOrientationController::televisionChanged);
        // The controller starts in the scope's mode, and nothing is applied before the scope starts.
        QVERIFY(controller->television());
        QCOMPARE(applied.size(), 0);
        component.completeCreate();
        QCOMPARE(applied.size(), 1);
        // Starting applies once but is no change of mode, since the controller was already in
        // television mode.
        QCOMPARE(modes.size(), 0);

        scope->setTelevision(false);
        QVERIFY(!controller->television());
        QCOMPARE(modes.size(), 1);
        QCOMPARE(applied.size(), 2);
        // Any shape stays allowed in either mode.
        QCOMPARE(controller->orientations(), AppOrientationController::allOrientations());
        QCOMPARE(controller->orientations().size(), 4);

        // The same mode only applies again.
        test::wait(controller->setTelevision(false));
        QCOMPARE(modes.size(), 1);
        QCOMPARE(applied.size(), 3);

        // The signal is emitted by hand, so no real change of focus is needed. Going inactive
        // leaves the count at 3, and becoming active raises it to 4.
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        QCOMPARE(applied.size(), 3);
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QCOMPARE(applied.size(), 4);
    }
};

QTEST_MAIN(TestOrientationScope)
#include "tst_orientation_scope.moc"
