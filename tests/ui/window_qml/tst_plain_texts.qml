import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtTest
import Kavelin.Ui

// The texts the style's controls draw themselves (the shared tool tip, menu entries) show markup as its
// characters, as AppText does: a title from a source is never drawn bold, as a link or with an image.
Item {
    id: root
    width: 600
    height: 500

    readonly property string markup: "<b>逆袭</b><img src=\"http://127.0.0.1:9/n.png\" width=\"300\">"

    ThemedLayout {
        id: layout
        anchors.fill: parent

        AppIconButton {
            id: button
            glyph: Icons.more
            ToolTip.text: root.markup
        }
        Menu {
            id: menu
            AppMenuItem {
                id: entry
                text: root.markup
            }
        }
    }

    AppText {
        id: reference
        text: root.markup
    }

    TestCase {
        name: "PlainTexts"
        when: windowShown

        function test_theSharedToolTipShowsPlainText() {
            button.ToolTip.visible = true
            const tip = button.ToolTip.toolTip
            tryCompare(tip, "opened", true)
            reference.font = tip.font
            compare(tip.contentItem.text, root.markup)
            compare(tip.contentItem.textFormat, Text.PlainText)
            compare(tip.contentItem.contentWidth, reference.contentWidth)
            button.ToolTip.visible = false
        }

        function test_aMenuEntryShowsPlainText() {
            menu.open()
            tryCompare(menu, "opened", true)
            reference.font = entry.font
            compare(entry.contentItem.textFormat, Text.PlainText)
            // The whole text's width, before the entry elides it.
            const label = entry.contentItem
            compare(label.implicitWidth - label.leftPadding - label.rightPadding, reference.implicitWidth)
            menu.close()
        }
    }
}
