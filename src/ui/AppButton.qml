import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kavelin.Ui

// A text button (filled when highlighted, flat when flat) with an optional icon of the icon set. In the
// television theme it has the larger text, and only while focused a frame of 3 in the primary colour; a flat
// one is also filled with the focus colour then.
Button {
    id: control

    property string glyph: ""
    readonly property AppThemeData theme: AppLayout.theme
    readonly property bool televisionFocus: theme.television && activeFocus
    readonly property color labelColor: !enabled ? Material.hintTextColor
                                      : flat && highlighted ? Material.accentColor
                                      : highlighted ? theme.onPrimary
                                      : Material.foreground

    font.pixelSize: theme.buttonFontSize
    implicitWidth: Math.max(theme.buttonMinWidth, implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(theme.buttonMinHeight, implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            spacing: control.theme.spacing
            AppIcon {
                visible: control.glyph.length > 0
                glyph: control.glyph
                size: control.font.pixelSize + 4
                color: control.labelColor
                anchors.verticalCenter: parent.verticalCenter
            }
            AppText {
                text: control.text
                font: control.font
                color: control.labelColor
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    Rectangle {
        z: -0.5
        x: control.leftInset
        y: control.topInset
        width: control.width - control.leftInset - control.rightInset
        height: control.height - control.topInset - control.bottomInset
        radius: control.background ? control.background.radius || 0 : 0
        visible: control.televisionFocus && control.flat
        color: control.theme.flatButtonFocusFill
    }
    // Drawn just outside the button's shape, so that it also shows around a button filled in the same colour.
    Rectangle {
        objectName: "focusFrame"
        readonly property real gap: border.width + 1
        z: 1
        x: control.leftInset - gap
        y: control.topInset - gap
        width: control.width - control.leftInset - control.rightInset + 2 * gap
        height: control.height - control.topInset - control.bottomInset + 2 * gap
        radius: (control.background ? control.background.radius || 0 : 0) + gap
        color: "transparent"
        visible: border.width > 0
        border.width: control.televisionFocus ? control.theme.focusBorderWidth : 0
        border.color: control.theme.focusBorderColor
    }
}
