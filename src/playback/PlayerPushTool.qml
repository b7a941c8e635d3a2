import QtQuick
import QtQuick.Controls
import Kavelin.Playback
import Kavelin.Ui

// The push of the shown episode to another device, for the controls' bar: the cast icon (connected while a
// device is), "推送" or "推送到 <name>", and a small turning arc while a push runs. Absent without a LAN link
// and for a media library file.
ToolButton {
    id: tool
    objectName: "player-push"

    property QtObject screen: null
    readonly property AppThemeData theme: AppLayout.theme
    readonly property string deviceName: screen ? screen.pushDeviceName : ""
    readonly property bool busy: screen !== null && screen.pushing
    readonly property color labelColor: enabled ? theme.onSurface : theme.disabled

    visible: screen !== null && screen.pushAvailable
    enabled: screen !== null && !screen.loading && screen.failure === "" && !screen.panelOpen
    text: deviceName === "" ? "推送" : "推送到 " + deviceName
    font.pixelSize: theme.fontSizeBody
    implicitHeight: Math.max(theme.touchTarget, theme.buttonMinHeight)
    leftPadding: theme.spacingSmall
    rightPadding: theme.spacingMedium
    Accessible.name: text

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight

        Row {
            id: row
            anchors.verticalCenter: parent.verticalCenter
            spacing: tool.theme.spacingSmall

            Item {
                width: tool.theme.iconSize
                height: tool.theme.iconSize
                anchors.verticalCenter: parent.verticalCenter

                AppIcon {
                    objectName: "player-push-icon"
                    anchors.centerIn: parent
                    glyph: tool.deviceName === "" ? Icons.cast : Icons.castConnected
                    size: tool.theme.iconSize
                    color: tool.labelColor
                }
            }
            ProgressCircle {
                objectName: "player-push-busy"
                anchors.verticalCenter: parent.verticalCenter
                visible: tool.busy
                size: 14
                lineWidth: 2
            }
            Label {
                objectName: "player-push-label"
                anchors.verticalCenter: parent.verticalCenter
                text: tool.text
                font: tool.font
                color: tool.labelColor
                elide: Text.ElideRight
            }
        }
    }

    onClicked: screen.pushToDevice()
}
