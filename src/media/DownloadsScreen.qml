import QtQuick
import QtQuick.Controls
import Kavelin.Ui

// The download list; it lists nothing yet.
ScreenFrame {
    id: page
    objectName: "downloadsScreen"
    title: "下载合集"

    property QtObject repository
    property QtObject store
    property bool embedded: false

    StatusPanel {
        anchors.fill: parent
        title: "下载合集"
        message: "下载任务会显示在这里。"
        icon: Icons.download
    }
}
