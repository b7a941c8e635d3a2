import QtQuick
import QtQuick.Controls
import Kavelin.Ui

// The button on a drama tile that opens the drama's actions; its owner opens them from `clicked`. White
// dots on a translucent black disc, so that it reads on any cover.
AppIconButton {
    id: button

    property drama drama

    objectName: "drama-actions-" + drama.id
    glyph: Icons.moreHorizontal
    iconSize: 20
    iconColor: "white"
    implicitWidth: 40
    implicitHeight: 40
    padding: 0
    Accessible.name: ToolTip.text
    ToolTip.visible: hovered || (theme.television && activeFocus)
    ToolTip.text: drama.title + " · 更多操作"

    background: Rectangle {
        implicitWidth: 40
        implicitHeight: 40
        radius: width / 2
        color: Qt.rgba(0, 0, 0, 0.64)

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            visible: button.hovered || button.down
            color: "white"
            opacity: button.down ? 0.2 : 0.12
        }
    }
}
