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
    // The tile's own selection: a second property bound to it was one more binding on every tile.
    property alias current: button.selected
    property bool compact: false
    // Grids hand their own down: looking it up is a walk up the tree for every tile built.
    theme: AppLayout.theme
    outlined: true
    radius: compact ? theme.radiusMedium : theme.radiusLarge
    borderWidth: compact ? 1.2 : 2

    Accessible.role: Accessible.Button
    Accessible.name: "第 " + number + " 集" + (vip ? "，VIP 试看" : "")
    Accessible.onPressAction: if (enabled) activated()

    // The premium mark is made only while the tile shows a VIP episode and dropped when a revision binds it to
    // one that is not: a loader of its own cost every tile, and most episodes are not VIP. The handler runs for
    // the first value too, so a tile built VIP has its mark.
    onVipChanged: {
        if (vip) {
            const gap = () => button.compact ? 2 : button.theme.spacingXSmall
            const mark = Qt.createComponent("AppIcon.qml").createObject(label, {
                objectName: "premiumMark",
                glyph: Icons.premium,
                x: Qt.binding(() => label.width + gap()),
                size: Qt.binding(() => button.compact ? 15 : 18),
                color: Qt.binding(() => button.theme.tertiary)
            })
            mark.anchors.verticalCenter = label.verticalCenter
            label.mark = mark
        } else if (label.mark) {
            // Out of the scene now; deleted once the event loop runs.
            label.mark.parent = null
            label.mark.destroy()
            label.mark = null
        }
    }

    // No Row and no elision: the positioner and a second layout of the text at a bound width were most of the
    // content's cost. Grids size tiles for their numbers.
    Text {
        id: label
        objectName: "episodeNumber"
        property Item mark: null
        // Centred with the mark as one row, which may reach into the inset on a narrow tile.
        x: (button.width - width - (button.vip ? (button.compact ? 2 + 15 : button.theme.spacingXSmall + 18) : 0)) / 2
        anchors.verticalCenter: parent.verticalCenter
        text: button.number
        font.pixelSize: button.compact ? 14 : 20
        font.weight: button.selected ? Font.Bold : Font.Medium
        color: button.theme.onSurface
    }
}
