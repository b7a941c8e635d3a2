import QtQuick
import QtQuick.Controls
import Kavelin.Ui

// A refresh button that turns while busy; busy, it cannot be pressed but stays in the primary colour.
AppIconButton {
    id: action

    property bool busy: false
    property string label
    property var pressAction: null

    glyph: Icons.refresh
    enabled: !busy && pressAction !== null
    iconColor: busy ? theme.primary : enabled ? theme.onSurfaceVariant : theme.disabled
    ToolTip.text: busy ? "正在更新" : label
    ToolTip.visible: hovered || (busy && hoverHandler.hovered)
    Accessible.name: busy ? "正在更新" : label
    Accessible.description: busy ? "正在更新" : ""
    onClicked: if (pressAction) pressAction()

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
