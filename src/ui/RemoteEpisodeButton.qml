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

    // No Row, and the premium mark only on VIP episodes: grids build thousands of these while scrolling, and the
    // positioner and an idle icon (with its own layout lookup) were most of a tile's cost.
    Text {
        id: label
        readonly property real iconSpace: button.vip ? (button.compact ? 2 + 15 : button.theme.spacingXSmall + 18) : 0
        // Centred with the mark as one row, which may reach into the inset on a narrow tile rather than elide.
        x: (parent.width - width - iconSpace) / 2
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, parent.width)
        text: button.number
        font.pixelSize: button.compact ? 14 : 20
        font.weight: button.current ? Font.Bold : Font.Medium
        color: button.theme.onSurface
        elide: Text.ElideRight
        maximumLineCount: 1

        Loader {
            active: button.vip
            x: parent.width + label.iconSpace - (button.compact ? 15 : 18)
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: AppIcon {
                glyph: Icons.premium
                size: button.compact ? 15 : 18
                color: button.theme.tertiary
            }
        }
    }
}
