/*
 * Pins down the colours and sizes of the light, dark and television themes, the system bar styles,
 * and the way an AppLayout hands its facts to the items below it. The theme tests read the shared
 * AppTheme instance, two of them row by row from tables in which colours are found by property
 * name. The last test builds a small QML scene, then changes the layout and moves an item in and
 * out of it, watching both the values read through bindings and the change signals.
 */
#include "ui/app_layout.h"
#include "ui/app_theme.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// Each private slot runs as a test of its own; a slot ending in _data fills the rows for the slot
// of the same name without the suffix. The slots share no members, so they can run singly or in
// any order.
class TestAppTheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fixedRoles_data()
    {
        // The column names and types must match the QFETCH calls in fixedRoles(), and each row
        // must supply its values in this order.
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("colour");
        // Role, light colour, dark colour. Some roles repeat another's pair on purpose of the
        // check: divider equals outlineVariant, and inputFill equals surfaceContainer, so a change
        // to one shows up here if the other does not follow.
        const QList<std::tuple<const char *, const char *, const char *>> table{
            {"primary", "#ad3826", "#ff765f"},
            {"onPrimary", "#ffffff", "#3b0e07"},
            {"primaryContainer", "#ffe0d8", "#5c3027"},
            {"onPrimaryContainer", "#4b160d", "#ffe0d8"},
            {"tertiary", "#805500", "#f6c86b"},
            {"surface", "#ffffff", "#16171b"},
            {"onSurface", "#252328", "#f2f0f4"},
            {"onSurfaceVariant", "#68636c", "#b9b6c2"},
            {"outline", "#7c757d", "#85818b"},
            {"outlineVariant", "#e3dfdc", "#34343d"},
            {"surfaceContainerLowest", "#ffffff", "#0d0e11"},
            {"surfaceContainerLow", "#f7f3f0", "#191a20"},
            {"surfaceContainer", "#f2eeeb", "#1e2026"},
            {"surfaceContainerHigh", "#ede8e5", "#25262d"},
            {"surfaceContainerHighest", "#e6e0dc", "#30313a"},
            {"pageBackground", "#faf8f6", "#101114"},
            {"divider", "#e3dfdc", "#34343d"},
            {"appBarBackground", "#faf8f6", "#101114"},
            {"railSelected", "#ad3826", "#ff765f"},
            {"inputFill", "#f2eeeb", "#1e2026"},
        };
        // Each entry gives two rows, so the 20 roles make 40 runs, tagged for example "light
        // primary" and "dark primary".
        for (const auto &[role, light, dark] : table) {
            QTest::addRow("light %s", role) << false << QString::fromLatin1(role) << QString::fromLatin1(light);
            QTest::addRow("dark %s", role) << true << QString::fromLatin1(role) << QString::fromLatin1(dark);
        }
    }
    void fixedRoles()
    {
        QFETCH(bool, dark);
        QFETCH(QString, role);
        QFETCH(QString, colour);
        const AppThemeData *theme = AppTheme::instance().theme(dark);
        QCOMPARE(theme->dark(), dark);
        // The role is looked up by name at run time, so it must be a property known to the
        // meta-object. A misspelt one yields an invalid colour, whose name is "#000000", and
        // fails, as no row expects that. name() leaves out alpha, so opacity is not compared here.
        QCOMPARE(theme->property(role.toLatin1()).value<QColor>().name(), colour);
    }

    void surfaceTintIsTransparent()
    {
        // Only alpha is compared; the colour channels of a fully transparent tint have no effect.
        QCOMPARE(AppTheme::instance().light()->surfaceTint.alpha(), 0);
        QCOMPARE(AppTheme::instance().dark()->surfaceTint.alpha(), 0);
    }

    void systemBarIconsOpposeTheTheme()
    {
        // The argument says whether the theme is dark: a dark page needs light icons to be
        // readable, and a light page the reverse.
        const SystemBarStyle dark = AppTheme::systemBars(true);
        QVERIFY(dark.lightStatusIcons);
        QVERIFY(dark.lightNavigationIcons);
        QVERIFY(dark.statusBarDark);
        const SystemBarStyle light = AppTheme::systemBars(false);
        QVERIFY(!light.lightStatusIcons);
        QVERIFY(!light.lightNavigationIcons);
        // Both styles leave the bars fully transparent and ask for no contrast enforcement, since
        // a scrim added by the system would show over the page colour.
        for (const SystemBarStyle &style : {dark, light}) {
            QCOMPARE(style.statusBarColor.alpha(), 0);
            QCOMPARE(style.navigationBarColor.alpha(), 0);
            QCOMPARE(style.navigationBarDividerColor.alpha(), 0);
            QVERIFY(!style.enforceStatusContrast);
            QVERIFY(!style.enforceNavigationContrast);
        }
    }

    void televisionThemeOnTop()
    {
        AppTheme &themes = AppTheme::instance();
        for (AppThemeData *base : {themes.light(), themes.dark()}) {
            // The variant is a separate object, so the base keeps its plain look. Asking again
            // gives the same pointer, and asking for the variant of a variant gives it back
            // unchanged, so callers may pass whichever theme they hold.
            AppThemeData *tv = themes.televisionTheme(base);
            QVERIFY(tv != base);
            QCOMPARE(themes.televisionTheme(base), tv);
            QCOMPARE(themes.televisionTheme(tv), tv);
            QVERIFY(tv->television());
            QVERIFY(!base->television());
            QCOMPARE(tv->dark(), base->dark());
            // Page colours carry over from the base, while focus colours are derived from its
            // roles: the focus frame takes primary and focusColor takes primaryContainer.
            QCOMPARE(tv->primary, base->primary);
            QCOMPARE(tv->pageBackground, base->pageBackground);
            QCOMPARE(tv->focusColor, base->primaryContainer);
            QCOMPARE(tv->buttonFontSize, 17.0);
            QCOMPARE(tv->buttonMinWidth, 52.0);
            QCOMPARE(tv->buttonMinHeight, 48.0);
            QCOMPARE(tv->focusBorderWidth, 3.0);
            QCOMPARE(tv->focusBorderColor, base->primary);
            // Focus is the frame over the raised fill, in every kind of control.
            QCOMPARE(tv->focusFill, base->surfaceContainerHighest);
            QCOMPARE(tv->flatButtonFocusFill, tv->focusFill);
            // A modal dialog dims with black, also in the dark theme.
            QCOMPARE(tv->modalScrim(), QColor::fromRgbF(0, 0, 0, 0.5));
            QCOMPARE(base->modalScrim(), QColor::fromRgbF(0, 0, 0, 0.5));
            QCOMPARE(tv->inputFocusBorderWidth, 3.0);
            QCOMPARE(tv->inputFocusBorderColor, base->primary);
            QCOMPARE(tv->inputRadius, 16.0);
            QCOMPARE(tv->inputFontSize, 17.0);
            QCOMPARE(base->inputFontSize, 15.0);
            // The scale of sizes is the same in every theme.
            QCOMPARE(tv->radiusLarge, base->radiusLarge);
            QCOMPARE(tv->spacing, base->spacing);
            // Plain themes draw no focus frame.
            QCOMPARE(base->focusBorderWidth, 0.0);
            QCOMPARE(base->inputFocusBorderWidth, 0.0);
        }
    }

    void targetMarks_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<bool>("outlined");
        QTest::addColumn<QString>("fill");
        QTest::addColumn<QString>("ring");
        // Two themes, two outline settings and four states make 16 rows. Outlining changes just
        // the resting ring: "light plain resting" expects transparent, "light outlined resting"
        // expects outlineVariant. With both states set, the fill comes from selection and the ring
        // from focus.
        for (const bool dark : {false, true}) {
            const char *theme = dark ? "dark" : "light";
            for (const bool outlined : {false, true}) {
                const QByteArray look = QByteArray(theme) + (outlined ? " outlined" : " plain");
                // The last two columns hold role names rather than colours, so the same
                // expectations serve both themes; QtTest stores these literals as QString,
                // matching the column type.
                QTest::newRow(look + " resting") << dark << false << false << outlined << "transparent"
                                                 << (outlined ? "outlineVariant" : "transparent");
                QTest::newRow(look + " focused") << dark << false << true << outlined << "surfaceContainerHighest"
                                                 << "primary";
                QTest::newRow(look + " selected") << dark << true << false << outlined << "primaryContainer"
                                                  << "primaryContainer";
                QTest::newRow(look + " selected and focused") << dark << true << true << outlined
                                                              << "primaryContainer" << "primary";
            }
        }
    }

    // Focus is the ring over the raised fill, selection a solid filled chip: a focused target never looks like
    // the selected one beside it, outlined or not.
    void targetMarks()
    {
        QFETCH(bool, dark);
        QFETCH(bool, selected);
        QFETCH(bool, focused);
        QFETCH(bool, outlined);
        QFETCH(QString, fill);
        QFETCH(QString, ring);
        AppTheme &themes = AppTheme::instance();
        // The marks are checked on the television variant, the one that draws focus frames.
        AppThemeData *theme = themes.televisionTheme(dark ? themes.dark() : themes.light());
        const auto role = [theme](const QString &name) {
            // "transparent" is not a theme role, so it is mapped by hand; any other name is read
            // as a property of the theme under test.
            return name == u"transparent" ? QColor(Qt::transparent) : theme->property(name.toLatin1()).value<QColor>();
        };
        QCOMPARE(theme->targetFill(selected, focused, outlined), role(fill));
        QCOMPARE(theme->targetBorder(selected, focused, outlined), role(ring));
        // Runs for rows with exactly one state set and compares the two single states with each
        // other, so fill and ring must each differ on their own.
        if (focused != selected) {
            QVERIFY(theme->targetFill(true, false, outlined) != theme->targetFill(false, true, outlined));
            QVERIFY(theme->targetBorder(true, false, outlined) != theme->targetBorder(false, true, outlined));
        }
    }

    void layoutReachesTheViewsBelowIt()
    {
        // Declared before the component and the root, so that it is destroyed after both.
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // inner sits two items below the layout, which shows that the facts pass through a plain
        // item; outside is the layout's sibling and so has no AppLayout above it. The aliases let
        // the test reach all three from the root.
        component.setData(R"(
            import QtQuick
            import Kavelin.Ui
            Item {
                property alias layout: layout
                property alias inner: inner
                property alias outside: outside
                AppLayout {
                    id: layout
                    television: true
                    version: "1.2.3"
                    Item { Item { id: inner; property bool tv: AppLayout.television; property string ver: AppLayout.version
                                  property real bar: AppLayout.appBarHeight } }
                }
                Item { id: outside; property bool tv: AppLayout.television; property string ver: AppLayout.version
                       property var theme: AppLayout.theme }
            }
        )",
                          QUrl());
        std::unique_ptr<QObject> root(component.create());
        // Stops here with the QML errors if the scene did not load, before root is dereferenced.
        QVERIFY2(root, qPrintable(component.errorString()));
        auto *layout = root->property("layout").value<AppLayout *>();
        auto *inner = root->property("inner").value<QQuickItem *>();
        auto *outside = root->property("outside").value<QQuickItem *>();
        QVERIFY(layout && inner && outside);

        QCOMPARE(inner->property("tv").toBool(), true);
        QCOMPARE(inner->property("ver").toString(), QStringLiteral("1.2.3"));
        // The app bar height follows the television flag: 64 with it set here, 56 once it is
        // cleared below.
        QCOMPARE(inner->property("bar").toReal(), 64.0);
        QCOMPARE(outside->property("tv").toBool(), false);
        // With no layout above it, an item reads the defaults: no television, the built-in version
        // and the light theme.
        QCOMPARE(outside->property("ver").toString(), QStringLiteral(KAVELIN_VERSION));
        QCOMPARE(outside->property("theme").value<AppThemeData *>(), AppTheme::instance().light());

        // Passing false asks for the attached object that inner's bindings already made and
        // creates none, so the spies watch the very object the bindings read.
        auto *attached = qobject_cast<AppLayoutAttached *>(qmlAttachedPropertiesObject<AppLayout>(inner, false));
        QVERIFY(attached);
        QSignalSpy television(attached, &AppLayoutAttached::televisionChanged);
        QSignalSpy version(attached, &AppLayoutAttached::versionChanged);
        QSignalSpy theme(attached, &AppLayoutAttached::themeChanged);

        // The root rebuilt with the same facts: nothing below notices.
        layout->setTelevision(true);
        // Joined at run time so that the text is equal but not the same literal: the setter has to
        // compare contents to stay silent.
        layout->setVersion(QStringLiteral("1.2.") + QStringLiteral("3"));
        QCOMPARE(television.size(), 0);
        QCOMPARE(version.size(), 0);

        layout->setTelevision(false);
        // One change gives one signal, and the bindings on both the flag and the bar height have
        // been evaluated again by the time the setter returns.
        QCOMPARE(television.size(), 1);
        QCOMPARE(inner->property("tv").toBool(), false);
        QCOMPARE(inner->property("bar").toReal(), 56.0);
        layout->setVersion(QStringLiteral("1.2.4"));
        QCOMPARE(version.size(), 1);
        QCOMPARE(inner->property("ver").toString(), QStringLiteral("1.2.4"));
        layout->setTheme(AppTheme::instance().dark());
        QCOMPARE(theme.size(), 1);
        QCOMPARE(attached->theme(), AppTheme::instance().dark());

        // Moved out from under the layout, the view reads the defaults again.
        inner->parentItem()->setParentItem(outside);
        // The plain item around inner was moved, so inner's own parent is unchanged; the attached
        // object must notice a change further up the tree.
        QCOMPARE(inner->property("ver").toString(), QStringLiteral(KAVELIN_VERSION));
        QCOMPARE(attached->theme(), AppTheme::instance().light());
        inner->parentItem()->setParentItem(layout);
        // Back under the layout, it reads the current version, 1.2.4, not the 1.2.3 it first had.
        QCOMPARE(inner->property("ver").toString(), QStringLiteral("1.2.4"));
    }
};

// Supplies main() with an application object. The class is declared in this source file, so its
// moc file has to be included after it.
QTEST_MAIN(TestAppTheme)
#include "tst_app_theme.moc"
