import QtQuick
import Kavelin.App

// The standard remote-control button: an optional icon and a label in a focus box.
RemoteTarget {
    id: button

    property string label
    property string icon: ""

    semanticLabel: label
    radius: 14
    inset: 4
    borderWidth: 3

    Row {
        spacing: 8
        anchors.centerIn: parent

        AppIcon {
            visible: button.icon.length > 0
            glyph: button.icon
            size: 22
            color: label.color
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: label
            text: button.label
            font.pixelSize: 17
            color: button.enabled ? button.theme.onSurface : button.theme.disabled
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
