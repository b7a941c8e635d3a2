import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtTest
import Kavelin.Ui

// Popups hang under the window's overlay; what they show still reads the layout they were declared in.
Item {
    id: root
    width: 600
    height: 500

    ThemedLayout {
        id: layout
        anchors.fill: parent
        television: true
        theme: AppTheme.televisionTheme(AppTheme.dark)

        Item {
            Dialog {
                id: centred
                parent: Overlay.overlay
                AppButton {
                    id: dialogButton
                    property bool television: AppLayout.television
                    property var layoutTheme: AppLayout.theme
                    focus: true
                    text: "确定"
                }
            }
            Menu {
                id: menu
                MenuItem {
                    id: menuItem
                    property bool television: AppLayout.television
                    text: "删除"
                }
            }
        }
    }

    Dialog {
        id: outside
        Item {
            id: outsideItem
            property bool television: AppLayout.television
            property var layoutTheme: AppLayout.theme
        }
    }

    TestCase {
        name: "PopupLayout"
        when: windowShown

        function test_aDialogReadsTheLayoutItWasDeclaredIn() {
            centred.open()
            tryCompare(centred, "opened", true)
            verify(dialogButton.television)
            compare(dialogButton.layoutTheme, AppTheme.televisionTheme(AppTheme.dark))
            verify(dialogButton.layoutTheme.dark)
            // So its button draws the television focus frame.
            dialogButton.forceActiveFocus()
            compare(findChild(dialogButton, "focusFrame").border.width, 3)
            centred.close()
        }

        // Material's settings reach a popup only through the overlay; the layout hands its own over, and again
        // when its theme changes.
        function test_aDialogTakesTheLayoutsMaterialTheme() {
            centred.open()
            tryCompare(centred, "opened", true)
            compare(centred.Material.theme, Material.Dark)
            compare(centred.Material.accent, AppTheme.dark.primary)
            compare(centred.background.color, centred.Material.dialogColor)
            verify(Qt.colorEqual(centred.Material.background, AppTheme.dark.pageBackground))
            layout.theme = AppTheme.televisionTheme(AppTheme.light)
            compare(centred.Material.theme, Material.Light)
            compare(centred.Material.accent, AppTheme.light.primary)
            layout.theme = AppTheme.televisionTheme(AppTheme.dark)
            compare(centred.Material.theme, Material.Dark)
            centred.close()
        }

        function test_aMenuToo() {
            menu.open()
            tryCompare(menu, "opened", true)
            verify(menuItem.television)
            compare(menu.Material.theme, Material.Dark)
            menu.close()
        }

        // Declared outside every layout (as Qt's own file dialogs are): the layout facts keep their defaults, but
        // Material's theme is the window's, which the window's layout hands over and keeps current.
        function test_outsideEveryLayoutTheWindowsTheme() {
            outside.open()
            tryCompare(outside, "opened", true)
            verify(!outsideItem.television)
            compare(outsideItem.layoutTheme, AppTheme.light)
            compare(outside.Material.theme, Material.Dark)
            compare(outside.background.color, outside.Material.dialogColor)
            layout.theme = AppTheme.televisionTheme(AppTheme.light)
            compare(outside.Material.theme, Material.Light)
            layout.theme = AppTheme.televisionTheme(AppTheme.dark)
            compare(outside.Material.theme, Material.Dark)
            outside.close()
            tryCompare(outside, "visible", false)
        }
    }
}
