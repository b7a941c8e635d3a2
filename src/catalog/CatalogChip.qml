import QtQuick
import Kavelin.Ui

// One choice chip, for the sort and filter sheet and the category strip: a rounded outlined label, filled while
// selected, with a check mark in front of it where `checkMark` asks for one. In television mode it is a
// remote-control button with the label, a filled chip with a check while selected, so that it reads apart from
// the focused one. Qt Quick Controls has no chip of its own.
RemoteTarget {
    id: chip

    property string label
    property bool checkMark: false
    // An icon of the icon set in front of the label (a recent search's history mark), "" for none.
    property string glyph: ""
    readonly property bool television: AppLayout.television
    readonly property bool showsCheck: selected && (checkMark || television)

    hasAction: true
    remote: television
    inset: television ? 4 : 0
    borderWidth: television ? 3 : 0
    radius: television ? theme.radiusLarge : 8
    semanticLabel: label
    Accessible.checkable: true
    Accessible.checked: selected

    Item {
        implicitWidth: row.implicitWidth
        implicitHeight: chip.television ? 44 : 32

        Row {
            id: row
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: chip.television ? 18 : (chip.showsCheck || chip.glyph.length > 0 ? 8 : 16)
            rightPadding: chip.television ? 18 : 16
            spacing: 8

            AppIcon {
                visible: chip.glyph.length > 0 && !chip.showsCheck
                anchors.verticalCenter: parent.verticalCenter
                glyph: chip.glyph
                size: 18
                color: labelText.color
            }
            AppIcon {
                visible: chip.showsCheck
                anchors.verticalCenter: parent.verticalCenter
                glyph: Icons.check
                size: 18
                color: labelText.color
            }
            AppText {
                id: labelText
                anchors.verticalCenter: parent.verticalCenter
                text: chip.label
                font.pixelSize: chip.television ? 17 : chip.theme.fontSizeBody
                font.weight: chip.selected && !chip.television ? Font.DemiBold : Font.Normal
                color: chip.television ? (chip.selected ? chip.theme.onSelectedFill : chip.theme.onSurface)
                     : chip.selected ? chip.theme.onSecondaryContainer : chip.theme.onSurfaceVariant
            }
        }
    }

    // The chip's own look outside television mode, where the focus box draws nothing.
    Rectangle {
        z: -1
        anchors.fill: parent
        visible: !chip.television
        radius: chip.radius
        color: chip.selected ? chip.theme.secondaryContainer : "transparent"
        border.width: chip.visualFocus ? 2 : chip.selected ? 0 : 1
        border.color: chip.visualFocus ? chip.theme.primary : chip.theme.outlineVariant

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            visible: chip.hovered || chip.down
            color: chip.theme.onSurface
            opacity: chip.down ? 0.12 : 0.08
        }
    }
}
