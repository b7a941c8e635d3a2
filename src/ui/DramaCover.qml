import QtQuick
import QtQuick.Window
import Kavelin.Ui

// A drama's cover with its placeholder, the lower shade, the episode count and the VIP badge.
Item {
    id: root

    property drama drama
    property AppRepository repository
    property real radius: theme.radiusLarge
    // A tile with a badge across the bottom hides the count beneath it.
    property bool showEpisodeCount: true
    readonly property AppThemeData theme: AppLayout.theme
    readonly property bool hasId: drama.id.length > 0

    Image {
        anchors.fill: parent
        visible: !image.ready
        source: Widgets.coverPlaceholder(root.theme.surfaceContainerHighest, root.theme.surfaceContainer,
                                         root.radius * root.Screen.devicePixelRatio)
        sourceSize: Qt.size(Math.ceil(width), Math.ceil(height))
        asynchronous: true

        AppIcon {
            anchors.centerIn: parent
            visible: !image.failed
            glyph: Icons.film
            size: 40
            color: root.theme.onSurfaceVariant
        }
    }

    CachedCoverImage {
        id: image
        anchors.fill: parent
        visible: root.hasId
        repository: root.repository
        drama: root.drama
        radius: root.radius
        shade: true
    }

    // Over the placeholder only: a shown cover has the same shade baked in, which spares a blended layer per
    // tile. Lets pointer events through: a plain Rectangle takes none.
    Rectangle {
        visible: !image.ready
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: parent.height / 2
        radius: root.radius
        gradient: Gradient {
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 1; color: Qt.rgba(0, 0, 0, image.shadeOpacity) }
        }
    }

    AppText {
        visible: root.showEpisodeCount && root.drama.episodes > 0
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: root.theme.spacing
        text: "共 " + root.drama.episodes + " 集"
        color: "white"
        font.pixelSize: root.theme.fontSizeSmall
    }

    Rectangle {
        visible: root.drama.vip === true
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: root.theme.spacingSmall
        width: vipText.implicitWidth + 10
        height: vipText.implicitHeight + 2
        radius: root.theme.radiusSmall
        color: "#FFB300"
        AppText {
            id: vipText
            anchors.centerIn: parent
            text: "VIP"
            color: "#3E2700"
            font.pixelSize: 10
            font.weight: Font.Black
        }
    }
}
