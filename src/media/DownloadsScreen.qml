import QtQuick
import QtQuick.Controls
import Kavelin.Ui

// The download list; it lists nothing yet.
ScreenFrame {
    id: page
    objectName: "downloadsScreen"
    title: "下载合集"

    // As MediaPages opens the page.
    required property downloadsRequest request
    required property AppRepository repository
    required property QtObject store

    StatusPanel {
        anchors.fill: parent
        title: "下载合集"
        message: "下载任务会显示在这里。"
        icon: Icons.download
    }
}
