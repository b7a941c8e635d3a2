import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The player page. This frame shows what it was opened with; the player itself is built on it.
Page {
    id: player
    objectName: "playerScreen"

    // The hand-off from another device it was opened for, if any.
    property var incoming: null
    readonly property var drama: incoming ? incoming.detail.drama : null
    readonly property int episodeIndex: incoming ? incoming.episodeIndex : 0

    title: drama ? drama.title + " · 第 " + (episodeIndex + 1) + " 集" : "播放"
    background: Rectangle { color: "black" }

    Label {
        anchors.centerIn: parent
        text: player.title
        color: "white"
        font.pixelSize: 22
    }
}
