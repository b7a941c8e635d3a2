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
        anchors.bottomMargin: host.theme.spacingXLarge
        width: Math.min(host.width - 2 * host.theme.spacingLarge, message.implicitWidth + 2 * host.theme.spacingLarge)
        height: message.implicitHeight + 28
        radius: host.theme.radiusSmall
        color: host.theme.inverseSurface

        Text {
            id: message
            anchors.fill: parent
            anchors.margins: 14
            anchors.leftMargin: host.theme.spacingLarge
            anchors.rightMargin: host.theme.spacingLarge
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            text: Toaster.message
            color: host.theme.onInverseSurface
            font.pixelSize: host.theme.fontSizeBody
        }
    }
}
