import QtQuick
import Kavelin.Ui

// The box behind a remote-control target: the selection fill, the focus ring and the resting outline, fading
// between them. RemoteTile draws the same box itself, from the same colours.
Rectangle {
    property bool remote: true
    property bool selected: false
    property bool focused: false
    property bool outlined: false
    required property AppThemeData theme

    color: remote ? theme.targetFill(selected, focused, outlined) : "transparent"
    border.color: remote ? theme.targetBorder(selected, focused, outlined) : "transparent"
    Behavior on color { ColorAnimation { duration: 120 } }
    Behavior on border.color { ColorAnimation { duration: 120 } }
}
