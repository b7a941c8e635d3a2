import QtQuick
import QtQuick.Templates as T
import Kavelin.Ui

// One focusable, activatable box for remote-control use: a focus and selection mark that never moves the
// content, activation by the select keys or a tap, and scrolling itself into view when it gains the focus.
// Without `hasAction` it is disabled and never takes the focus.
T.AbstractButton {
    id: target

    // Whether `activated` does anything; a target without an action is skipped by the focus.
    property bool hasAction: false
    property bool selected: false
    property bool outlined: false
    property bool autofocus: false
    property string semanticLabel: ""
    property real radius: theme.radiusLarge
    // Space between the border and the content; the border sits outside it, so the content never moves.
    property real inset: 4
    property real borderWidth: 3
    // Tiles in standard mode use the same box without the remote-control marks.
    property bool remote: true
    readonly property bool focused: activeFocus
    readonly property AppThemeData theme: AppLayout.theme

    default property alias content: box.data
    // A tap or a select key.
    signal activated()
    signal focusGained()

    enabled: hasAction
    focusPolicy: enabled ? Qt.StrongFocus : Qt.NoFocus
    hoverEnabled: enabled
    padding: inset + borderWidth
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    Accessible.role: Accessible.Button
    Accessible.name: semanticLabel

    background: RemoteFrame {
        radius: target.radius
        border.width: target.borderWidth
        remote: target.remote
        selected: target.selected
        focused: target.focused
        outlined: target.outlined
        theme: target.theme
    }

    contentItem: Item {
        id: box
        implicitWidth: children.length > 0 ? children[0].implicitWidth : 0
        implicitHeight: children.length > 0 ? children[0].implicitHeight : 0
    }

    onClicked: activated()
    Keys.onPressed: (event) => {
        if (!RemoteFocus.isActivateKey(event.key))
            return
        event.accepted = true
        if (!event.isAutoRepeat && target.enabled)
            target.activated()
    }
    onActiveFocusChanged: {
        if (!activeFocus)
            return
        focusGained()
        if (remote)
            RemoteFocus.revealAfterNextFrame(target)
    }

    HoverHandler {
        enabled: target.enabled
        cursorShape: Qt.PointingHandCursor
    }

    Component.onCompleted: {
        RemoteFocus.excludeFromTraversal(box)
        if (autofocus && enabled)
            forceActiveFocus()
    }
}
