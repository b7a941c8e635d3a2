import QtQuick
import QtQuick.Controls
import Kavelin.Ui

// A refresh button that turns while busy; busy, it cannot be pressed but stays in the primary colour. Without
// `hasAction` it is never enabled.
AppIconButton {
    id: action

    property bool busy: false
    property string label
    property bool hasAction: false
    signal activated()

    glyph: Icons.refresh
    enabled: !busy && hasAction
    iconColor: busy ? theme.primary : enabled ? theme.onSurfaceVariant : theme.disabled
    ToolTip.text: busy ? "正在更新" : label
    ToolTip.visible: hovered || (busy && hoverHandler.hovered)
    Accessible.name: busy ? "正在更新" : label
    Accessible.description: busy ? "正在更新" : ""
    onClicked: activated()

    // A disabled button gets no hover of its own; the tooltip still shows while busy.
    HoverHandler { id: hoverHandler }

    NumberAnimation {
        id: turning
        target: action.iconItem
        property: "rotation"
        from: 0
        to: 360
        duration: 1000
        loops: Animation.Infinite
        running: action.busy
        onRunningChanged: if (!running) action.iconItem.rotation = 0
    }
}
