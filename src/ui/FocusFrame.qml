import QtQuick
import Kavelin.Ui

// The theme's focus frame around a control in television mode: the raised fill behind it and a ring in the focus
// colour just outside its edges. A control of the toolkit's own that draws no remote mark puts one inside itself;
// `active` fills it with the selected colour instead, for a control that is taking a value.
Rectangle {
    id: frame

    required property Item control
    property bool active: false
    // How far the frame reaches past the control's edges.
    property real gap: theme.spacingXSmall
    readonly property AppThemeData theme: AppLayout.theme

    objectName: "focusFrame"
    x: -gap
    y: -gap
    width: control.width + 2 * gap
    height: control.height + 2 * gap
    z: -2
    visible: theme.television && control.activeFocus
    radius: theme.radiusMedium + gap
    color: active ? theme.selectedFill : theme.focusFill
    border.width: theme.focusBorderWidth
    border.color: theme.focusBorderColor
}
