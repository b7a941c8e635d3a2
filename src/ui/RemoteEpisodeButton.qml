import QtQuick
import Kavelin.Ui

// An episode in an episode grid: its number, a premium mark for VIP episodes, the current one selected.
RemoteTarget {
    id: button

    property int number: 0
    property bool vip: false
    property bool current: false
    property bool compact: false

    outlined: true
    selected: current
    radius: compact ? theme.radiusMedium : theme.radiusLarge
    inset: compact ? 2 : 4
    borderWidth: compact ? 1.2 : 2
    semanticLabel: "第 " + number + " 集" + (vip ? "，VIP 试看" : "")

    Row {
        spacing: button.compact ? 2 : button.theme.spacingXSmall
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width)

        Text {
            text: button.number
            font.pixelSize: button.compact ? 14 : 20
            font.weight: button.current ? Font.Bold : Font.Medium
            color: button.theme.onSurface
            elide: Text.ElideRight
            maximumLineCount: 1
            anchors.verticalCenter: parent.verticalCenter
        }
        AppIcon {
            visible: button.vip
            glyph: Icons.premium
            size: button.compact ? 15 : 18
            color: button.theme.tertiary
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
