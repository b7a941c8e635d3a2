import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kavelin.Ui

// A text input on the theme's filled look: the surface-container fill, corners of 16 and no visible side;
// in the television theme a focused one is framed by 3 in the primary colour.
TextField {
    id: control

    readonly property AppThemeData theme: AppLayout.theme

    leftPadding: theme.spacingLarge
    rightPadding: theme.spacingLarge
    topPadding: 14
    bottomPadding: 14
    color: theme.onSurface
    placeholderTextColor: theme.onSurfaceVariant
    font.pixelSize: theme.inputFontSize

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 52
        radius: control.theme.inputRadius
        color: control.theme.inputFill
        border.width: control.activeFocus ? control.theme.inputFocusBorderWidth : 0
        border.color: control.theme.inputFocusBorderColor
    }
}
