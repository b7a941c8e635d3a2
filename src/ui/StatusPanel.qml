import QtQuick
import Kavelin.Ui

// The centred message of an empty or failed list: an icon, a title, an optional explanation, an optional
// retry button (shown with `retryVisible`, focused at once in television mode when the panel shows as it is
// built) and optional extra content.
Item {
    id: panel

    property string title
    property string message
    property bool retryVisible: false
    property string icon: Icons.film
    property string actionLabel: "重试"
    property Component extra: null
    readonly property AppThemeData theme: AppLayout.theme

    signal retryRequested()

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.height + 2 * panel.theme.spacingXLarge)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            width: Math.min(flick.width - 2 * panel.theme.spacingXLarge, 560)
            x: (flick.width - width) / 2
            y: Math.max(panel.theme.spacingXLarge, (flick.height - height) / 2)
            spacing: panel.theme.spacingMedium

            AppIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                glyph: panel.icon
                size: 56
                color: panel.theme.primary
            }
            AppText {
                objectName: "statusTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: panel.title
                color: panel.theme.onSurface
                font.pixelSize: panel.theme.fontSizeTitle
            }
            AppText {
                objectName: "statusMessage"
                visible: panel.message.length > 0
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: panel.message
                color: panel.theme.onSurfaceVariant
                font.pixelSize: panel.theme.fontSizeBody
            }
            AppButton {
                id: retry
                objectName: "statusRetry"
                visible: panel.retryVisible
                anchors.horizontalCenter: parent.horizontalCenter
                highlighted: true
                glyph: Icons.refresh
                text: panel.actionLabel
                onClicked: panel.retryRequested()
                Keys.onPressed: (event) => {
                    if (RemoteFocus.isActivateKey(event.key)) {
                        event.accepted = true
                        if (!event.isAutoRepeat)
                            panel.retryRequested()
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

    // Only when it shows: a panel built hidden must not hold the focus out of sight.
    Component.onCompleted: if (AppLayout.television && retry.visible) retry.forceActiveFocus()
}
