import QtQuick
import QtQuick.Controls
import Kavelin.Ui

// The local media page; it shows nothing of the library yet.
ScreenFrame {
    id: page
    objectName: "localMediaScreen"
    title: "本地媒体"

    required property AppRepository repository
    required property QtObject store

    StatusPanel {
        anchors.fill: parent
        title: "本地媒体"
        message: "合并与导出的本地媒体会显示在这里。"
        icon: Icons.videoLibrary
    }
}
