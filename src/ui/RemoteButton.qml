import QtQuick
import Kavelin.Ui

// The standard remote-control button: an optional icon and a label in a focus box.
RemoteTarget {
    id: button

    property string label
    property string glyph: ""

    semanticLabel: label
    inset: 4
    borderWidth: 3

    Row {
        spacing: button.theme.spacing
        anchors.centerIn: parent

        AppIcon {
            visible: button.glyph.length > 0
            glyph: button.glyph
            size: 22
            color: labelText.color
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: labelText
            text: button.label
            font.pixelSize: 17
            color: button.enabled ? button.theme.onSurface : button.theme.disabled
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
