import QtQuick
import QtQuick.Controls
import Kavelin.Ui

// The page "批量下载" for the dramas chosen together, in the order they were chosen. For now it lists them; the
// episode and quality choice and the queueing come with the downloads.
ScreenFrame {
    id: screen
    objectName: "batchDownloadScreen"

    // The dramas, as MediaPages opens the page.
    required property batchDownloadRequest request
    required property AppRepository repository
    required property QtObject store

    title: "批量下载"

    ListView {
        id: list
        objectName: "batch-download-dramas"
        anchors.fill: parent
        anchors.margins: screen.theme.spacingLarge
        clip: true
        spacing: screen.theme.spacingSmall
        model: screen.request.dramas
        ScrollIndicator.vertical: ScrollIndicator {}

        header: Text {
            width: list.width
            bottomPadding: screen.theme.spacingMedium
            text: "共 " + screen.request.dramas.length + " 部短剧"
            color: screen.theme.onSurfaceVariant
            font.pixelSize: screen.theme.fontSizeSmall
        }
        delegate: Text {
            required property var modelData
            required property int index
            objectName: "batch-download-drama-" + index
            width: list.width
            text: (index + 1) + ". " + modelData.title
            elide: Text.ElideRight
            color: screen.theme.onSurface
            font.pixelSize: screen.theme.fontSizeBody
        }
    }
}
