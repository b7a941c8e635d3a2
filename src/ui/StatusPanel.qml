import QtQuick
import Kavelin.Ui

// The centred message of an empty or failed list: an icon, a title, an optional explanation, an optional
// retry button (focused at once in television mode) and optional extra content.
Item {
    id: panel

    property string title
    property string message
    property var retryAction: null
    property string icon: Icons.film
    property string actionLabel: "重试"
    property Component extra: null
    readonly property AppThemeData theme: AppLayout.theme

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.height + 48)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            width: Math.min(flick.width - 48, 560)
            x: (flick.width - width) / 2
            y: Math.max(24, (flick.height - height) / 2)
            spacing: 12

            AppIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                glyph: panel.icon
                size: 56
                color: panel.theme.primary
            }
            Text {
                objectName: "statusTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: panel.title
                color: panel.theme.onSurface
                font.pixelSize: 22
            }
            Text {
                objectName: "statusMessage"
                visible: panel.message.length > 0
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: panel.message
                color: panel.theme.onSurfaceVariant
                font.pixelSize: 14
            }
            AppButton {
                id: retry
                objectName: "statusRetry"
                visible: panel.retryAction !== null
                anchors.horizontalCenter: parent.horizontalCenter
                highlighted: true
                glyph: Icons.refresh
                text: panel.actionLabel
                onClicked: panel.retryAction()
                Keys.onPressed: (event) => {
                    if (RemoteFocus.isActivateKey(event.key)) {
                        event.accepted = true
                        if (!event.isAutoRepeat)
                            panel.retryAction()
                    }
                }
            }
            Loader {
                width: parent.width
                active: panel.extra !== null
                sourceComponent: panel.extra
            }
        }
    }

    Component.onCompleted: if (AppLayout.television && retryAction !== null) retry.forceActiveFocus()
}
