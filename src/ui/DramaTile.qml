import QtQuick
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Kavelin.Ui

// One drama in a grid: a 2:3 cover with its overlays, a title of up to two lines and one subtitle line, all of
// fixed heights (Widgets.tileExtent). In television mode the whole tile is a remote-control target.
RemoteTarget {
    id: tile

    property drama drama
    property AppRepository repository
    property string subtitle: ""
    // A drama action button shown at the top right while not selecting.
    property Component actionButton: null
    property string badge: ""
    // undefined: not selecting; true / false: selection mode, this tile chosen or not.
    property var selection: undefined
    // Whether menuRequested is handled: a right click and the menu key ask for it, and a long press when
    // nothing handles longPressed.
    property bool hasMenu: false
    property bool hasLongPress: false

    // Open the drama: a tap, or a select key in television mode. Taken only with `hasAction`.
    signal tapped()
    signal menuRequested()
    signal longPressed()

    readonly property bool television: AppLayout.television
    readonly property bool selecting: selection === true || selection === false

    remote: television
    selected: selection === true
    inset: television ? 4 : 0
    borderWidth: television ? 3 : 0
    outlined: false
    semanticLabel: drama.title + "，" + drama.episodes + "集"
                   + (television && badge.length > 0 ? "，" + badge : "")
    Accessible.checkable: selecting
    Accessible.checked: selection === true

    onActivated: tapped()
    onPressAndHold: {
        if (hasLongPress)
            longPressed()
        else if (hasMenu)
            menuRequested()
    }
    Keys.onMenuPressed: (event) => {
        if (tile.hasMenu) {
            event.accepted = true
            tile.menuRequested()
        }
    }

    // Takes every right click, so that the button below never reads one as a tap that opens the drama.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        onClicked: if (tile.hasMenu) tile.menuRequested()
    }

    Column {
        width: parent.width

        Item {
            id: coverArea
            width: parent.width
            height: width * 1.5

            DramaCover {
                anchors.fill: parent
                drama: tile.drama
                repository: tile.repository
                radius: tile.radius
                showEpisodeCount: tile.badge.length === 0
            }

            // Built only when shown, like the selection mark: a scrolling grid builds a row of tiles every few
            // frames. The bottom corners follow the cover's; the top of the rounded panel is cut off.
            Loader {
                active: tile.badge.length > 0
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                sourceComponent: Item {
                    height: badgeText.implicitHeight + 10
                    clip: true
                    Rectangle {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        height: parent.height + radius
                        radius: tile.radius
                        color: Qt.rgba(0, 0, 0, 0.62)
                    }
                    AppText {
                        id: badgeText
                        anchors.fill: parent
                        anchors.leftMargin: tile.theme.spacing
                        anchors.rightMargin: tile.theme.spacing
                        verticalAlignment: Text.AlignVCenter
                        text: tile.badge
                        color: "white"
                        font.pixelSize: tile.theme.fontSizeSmall
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                }
            }

            Loader {
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: tile.theme.spacingXSmall
                active: tile.actionButton !== null && !tile.selecting
                sourceComponent: tile.actionButton
            }

            Loader {
                active: tile.selecting
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: tile.theme.spacingSmall
                sourceComponent: Rectangle {
                    width: 32
                    height: 32
                    radius: width / 2
                    color: tile.selection === true ? tile.theme.primary : Qt.rgba(0, 0, 0, 0.45)
                    AppIcon {
                        anchors.centerIn: parent
                        glyph: tile.selection === true ? Icons.check : Icons.emptyCircle
                        size: tile.selection === true ? 22 : 26
                        color: tile.selection === true ? tile.theme.onPrimary : "white"
                    }
                }
            }

            Ripple {
                visible: !tile.television
                anchors.fill: parent
                clipRadius: tile.radius
                pressed: tile.pressed
                anchor: tile
                active: tile.down || tile.hovered || tile.visualFocus
                color: tile.Material.rippleColor
            }
        }

        // The gaps and text sizes are those Widgets.tileExtent counts with.
        Item { width: 1; height: 9 }

        AppText {
            objectName: "tileTitle"
            x: 2
            width: parent.width - 4
            height: Widgets.titleHeight(tile.television)
            text: tile.drama.title
            color: tile.theme.onSurface
            font.pixelSize: Widgets.titleFontSize(tile.television)
            font.weight: Font.DemiBold
            lineHeightMode: Text.FixedHeight
            lineHeight: font.pixelSize * 1.3
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }

        Item { width: 1; height: 4 }

        AppText {
            objectName: "tileSubtitle"
            x: 2
            width: parent.width - 4
            height: Widgets.subtitleHeight(tile.television)
            text: tile.subtitle.length > 0 ? tile.subtitle : tile.drama.category
            color: tile.theme.onSurfaceVariant
            font.pixelSize: Widgets.subtitleFontSize(tile.television)
            lineHeightMode: Text.FixedHeight
            lineHeight: font.pixelSize * 1.3
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }
}
