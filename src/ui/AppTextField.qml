import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kavelin.Ui

// A text input on the theme's filled look: the surface-container fill, corners of 16 and no visible side;
// in the television theme a focused one is framed by 3 in the primary colour. With a `label`, the label
// floats: it sits inside the field, at the start, while the field is empty and unfocused, and shrinks to the
// top once it has the focus or text (in the primary colour while focused); the placeholder shows only then.
TextField {
    id: control

    property string label: ""
    readonly property bool labelFloating: label.length > 0 && (activeFocus || length > 0 || preeditText.length > 0)
    readonly property AppThemeData theme: AppLayout.theme
    readonly property bool labelled: label.length > 0

    leftPadding: theme.spacingLarge
    rightPadding: theme.spacingLarge
    // Room above the text for the floated label.
    topPadding: labelled ? 26 : 14
    bottomPadding: labelled ? 8 : 14
    color: theme.onSurface
    placeholderTextColor: labelled && !labelFloating ? "transparent" : theme.onSurfaceVariant
    font.pixelSize: theme.inputFontSize
    Accessible.name: labelled ? label : placeholderText

    AppText {
        objectName: "floatingLabel"
        visible: control.labelled
        x: control.leftPadding
        y: control.labelFloating ? 7 : (control.height - height) / 2
        width: (control.width - control.leftPadding - control.rightPadding) / scale
        text: control.label
        font.family: control.font.family
        font.pixelSize: control.font.pixelSize
        // Shrunk by scaling rather than by a smaller font, so that floating re-lays out nothing.
        scale: control.labelFloating ? control.theme.fontSizeSmall / control.font.pixelSize : 1
        transformOrigin: Item.TopLeft
        color: control.labelFloating && control.activeFocus ? control.theme.primary : control.theme.onSurfaceVariant
        elide: Text.ElideRight
        Accessible.ignored: true

        Behavior on y { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
        Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
    }

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: control.labelled ? 56 : 52
        radius: control.theme.inputRadius
        color: control.theme.inputFill
        border.width: control.activeFocus ? control.theme.inputFocusBorderWidth : 0
        border.color: control.theme.inputFocusBorderColor
    }
}
