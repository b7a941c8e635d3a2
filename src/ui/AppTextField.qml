import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kavelin.Ui

// A text input on the theme's filled look: the surface-container fill, corners of 16 and no visible side;
// in the television theme a focused one is framed by 3 in the primary colour.
TextField {
    id: control

    readonly property AppThemeData theme: AppLayout.theme

    leftPadding: 16
    rightPadding: 16
    topPadding: 14
    bottomPadding: 14
    color: theme.onSurface
    placeholderTextColor: theme.onSurfaceVariant
    font.pixelSize: theme.television ? 17 : 15

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 52
        radius: control.theme.inputRadius
        color: control.theme.inputFill
        border.width: control.activeFocus ? control.theme.inputFocusBorderWidth : 0
        border.color: control.theme.inputFocusBorderColor
    }
}
