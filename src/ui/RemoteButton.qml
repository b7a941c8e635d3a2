import QtQuick
import Kavelin.Ui

// The standard remote-control button: an optional icon and a label in a focus box. A selected one is a filled
// chip with a check before its label, so that it reads apart from the focused one whatever the focus does.
RemoteTarget {
    id: button

    property string label
    property string glyph: ""

    semanticLabel: label
    Accessible.checkable: selected
    Accessible.checked: selected
    inset: 4
    borderWidth: 3

    Row {
        spacing: button.theme.spacing
        anchors.centerIn: parent

        AppIcon {
            objectName: "selectedCheck"
            visible: button.selected && button.remote
            glyph: Icons.check
            size: 20
            color: labelText.color
            anchors.verticalCenter: parent.verticalCenter
        }
        AppIcon {
            visible: button.glyph.length > 0
            glyph: button.glyph
            size: 22
            color: labelText.color
            anchors.verticalCenter: parent.verticalCenter
        }
        AppText {
            id: labelText
            text: button.label
            font.pixelSize: 17
            color: !button.enabled ? button.theme.disabled
                   : button.selected && button.remote ? button.theme.onSelectedFill : button.theme.onSurface
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
