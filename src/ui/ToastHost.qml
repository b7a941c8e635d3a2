import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.Ui

// Draws the toaster's current message at the bottom of the window; the root places one over every page. A
// message with an action shows its button and a close button, and stays until one of them is pressed.
Item {
    id: host

    readonly property AppThemeData theme: AppLayout.theme
    readonly property bool lasting: Toaster.actionLabel.length > 0

    Rectangle {
        objectName: "toast"
        visible: Toaster.showing
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: host.theme.spacingXLarge
        width: Math.min(host.width - 2 * host.theme.spacingLarge,
                        Math.ceil(row.implicitWidth) + 2 + host.theme.spacingLarge
                        + (host.lasting ? host.theme.spacingSmall : host.theme.spacingLarge))
        height: Math.max(message.implicitHeight + 28, host.lasting ? host.theme.touchTarget + 8 : 0)
        radius: host.theme.radiusSmall
        color: host.theme.inverseSurface

        RowLayout {
            id: row
            anchors.fill: parent
            anchors.leftMargin: host.theme.spacingLarge
            anchors.rightMargin: host.lasting ? host.theme.spacingSmall : host.theme.spacingLarge
            spacing: host.theme.spacingSmall

            AppText {
                id: message
                Layout.fillWidth: true
                Layout.maximumWidth: Math.ceil(implicitWidth) + 1
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.Wrap
                text: Toaster.message
                color: host.theme.onInverseSurface
                font.pixelSize: host.theme.fontSizeBody
            }
            AppButton {
                objectName: "toast-action"
                visible: host.lasting
                flat: true
                text: Toaster.actionLabel
                // On the inverse surface the action takes the inverse accent.
                contentItem: AppText {
                    text: Toaster.actionLabel
                    color: host.theme.inversePrimary
                    font.pixelSize: host.theme.buttonFontSize
                    font.weight: Font.DemiBold
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: Toaster.activate()
            }
            AppIconButton {
                objectName: "toast-close"
                visible: host.lasting
                glyph: Icons.close
                iconColor: host.theme.onInverseSurface
                Accessible.name: "关闭"
                ToolTip.text: "关闭"
                ToolTip.visible: hovered
                onClicked: Toaster.dismiss()
            }
        }
    }
}
