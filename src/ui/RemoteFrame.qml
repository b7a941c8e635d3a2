import QtQuick
import Kavelin.Ui

// The box behind a remote-control target: the selection fill, the focus ring and the resting outline, fading
// between them. Shared by RemoteTarget and the tiles of dense grids, so that every target marks alike.
Rectangle {
    property bool remote: true
    property bool selected: false
    property bool focused: false
    property bool outlined: false
    required property AppThemeData theme

    color: !remote ? "transparent"
         : selected ? theme.primaryContainer
         : focused ? (outlined ? theme.surfaceContainerHighest : theme.primaryContainer)
         : "transparent"
    border.color: !remote ? "transparent"
                : (selected || focused) ? theme.primary
                : outlined ? theme.outlineVariant : "transparent"
    Behavior on color { ColorAnimation { duration: 120 } }
    Behavior on border.color { ColorAnimation { duration: 120 } }
}
