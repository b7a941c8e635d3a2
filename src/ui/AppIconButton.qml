import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kavelin.Ui

// An icon button of the icon set. In the television theme a focused one is filled with the focus colour and
// framed in the primary colour.
ToolButton {
    id: control

    property string glyph
    property real iconSize: theme.iconSize
    property color iconColor: enabled ? theme.onSurfaceVariant : theme.disabled
    readonly property AppThemeData theme: AppLayout.theme
    readonly property alias iconItem: glyphItem
    readonly property bool televisionFocus: theme.television && activeFocus

    implicitWidth: Math.max(theme.touchTarget, theme.buttonMinHeight)
    implicitHeight: Math.max(theme.touchTarget, theme.buttonMinHeight)

    contentItem: Item {
        implicitWidth: control.iconSize
        implicitHeight: control.iconSize
        AppIcon {
            id: glyphItem
            anchors.centerIn: parent
            glyph: control.glyph
            size: control.iconSize
            color: control.iconColor
        }
    }

    Rectangle {
        z: -0.5
        anchors.centerIn: parent
        width: Math.min(parent.width, parent.height)
        height: width
        radius: width / 2
        visible: control.televisionFocus
        color: control.theme.flatButtonFocusFill
        border.width: control.theme.focusBorderWidth
        border.color: control.theme.focusBorderColor
    }
}
