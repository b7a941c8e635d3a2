import QtQuick
import Kavelin.Ui

// An episode in an episode grid: its number, a premium mark for VIP episodes, the current one selected. It acts
// and marks as a RemoteTarget does, on a RemoteTile rather than a template button over a RemoteFrame: grids build
// thousands of these while scrolling, and the button, its handlers, its attached key handling and the frame's
// rectangle and animations were most of a tile's cost.
RemoteTile {
    id: button

    property int number: 0
    property bool vip: false
    property bool current: false
    property bool compact: false
    // Grids hand their own down: looking it up is a walk up the tree for every tile built.
    theme: AppLayout.theme
    selected: current
    outlined: true
    radius: compact ? theme.radiusMedium : theme.radiusLarge
    borderWidth: compact ? 1.2 : 2

    Accessible.role: Accessible.Button
    Accessible.name: "第 " + number + " 集" + (vip ? "，VIP 试看" : "")
    Accessible.onPressAction: if (enabled) activated()

    // No Row, no elision and the premium mark only on VIP episodes: the positioner, a second layout of the text
    // at a bound width and an idle icon (with its own layout lookup) were most of the content's cost. Grids size
    // tiles for their numbers.
    Text {
        id: label
        objectName: "episodeNumber"
        readonly property real iconSpace: button.vip ? (button.compact ? 2 + 15 : button.theme.spacingXSmall + 18) : 0
        // Centred with the mark as one row, which may reach into the inset on a narrow tile.
        x: (button.width - width - iconSpace) / 2
        anchors.verticalCenter: parent.verticalCenter
        text: button.number
        font.pixelSize: button.compact ? 14 : 20
        font.weight: button.current ? Font.Bold : Font.Medium
        color: button.theme.onSurface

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
