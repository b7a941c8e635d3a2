import QtQuick
import Kavelin.Ui

// Draws the toaster's current message at the bottom of the window; the root places one over every page.
Item {
    id: host

    readonly property AppThemeData theme: AppLayout.theme

    Rectangle {
        objectName: "toast"
        visible: Toaster.showing
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(host.width - 32, message.implicitWidth + 32)
        height: message.implicitHeight + 28
        radius: 4
        color: host.theme.inverseSurface

        Text {
            id: message
            anchors.fill: parent
            anchors.margins: 14
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            text: Toaster.message
            color: host.theme.onInverseSurface
            font.pixelSize: 14
        }
    }
}
