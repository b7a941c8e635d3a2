import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Kavelin.Ui

// A drama's cover from the repository's local file, decoded at the shown size; on failure a "重试海报"
// button, and a retry by itself once a fresher record raises the drama's cover revision.
Item {
    id: root

    property drama drama
    property AppRepository repository
    property Component placeholder: null
    // Corner radius baked into the decoded image.
    property real radius: 0
    // The lower-half shade of a drama's cover, baked into the decoded image.
    property bool shade: false
    readonly property real shadeOpacity: cover.shadeOpacity
    readonly property bool ready: cover.status === CachedCover.Ready && image.status === Image.Ready
    readonly property bool failed: cover.status === CachedCover.Failed

    CachedCover {
        id: cover
        repository: root.repository
        drama: root.drama
        view: root
        radius: root.radius * root.Screen.devicePixelRatio
        shade: root.shade
    }

    Loader {
        anchors.fill: parent
        active: root.placeholder !== null && !root.ready
        sourceComponent: root.placeholder
    }

    Image {
        id: image
        anchors.fill: parent
        // Asked for only once laid out: a request made at size 0 would decode the file at full size, and a
        // second one follow at the shown size.
        source: width > 0 && height > 0 ? cover.source : ""
        sourceSize: Qt.size(Math.ceil(width), Math.ceil(height))
        asynchronous: true
        cache: false
        smooth: true
        visible: status === Image.Ready
        onStatusChanged: if (status === Image.Error) cover.imageFailed()
    }

    // Built only for a failed cover: a button in every tile of a long grid would cost more than the tile.
    Loader {
        anchors.centerIn: parent
        active: root.failed
        sourceComponent: AppIconButton {
            objectName: "coverRetry"
            glyph: Icons.refresh
            iconColor: AppLayout.theme.onSurfaceVariant
            ToolTip.text: "重试海报"
            ToolTip.visible: hovered
            Accessible.name: "重试海报"
            onClicked: cover.retry()
        }
    }
}
