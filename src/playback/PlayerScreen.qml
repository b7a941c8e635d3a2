import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.Ui

// The player page. This frame shows what it was opened with; the player itself is built on it.
Page {
    id: player
    objectName: "playerScreen"

    // The DramaDetail to play from, the list index of the first episode and where in it to start (seconds).
    property var detail: null
    property int initialIndex: 0
    property real startPosition: 0
    // Downloaded files, with online playback offered after a local failure when allowed.
    property bool local: false
    property bool allowOnline: true
    // The media-library item played; "" for online playback.
    property string mediaItemId: ""
    property QtObject repository
    property QtObject store
    // The hand-off from another device it was opened for, if any; its detail and start then win.
    property var incoming: null

    readonly property var shownDetail: incoming ? incoming.detail : detail
    readonly property int episodeIndex: incoming ? incoming.episodeIndex : initialIndex
    readonly property real start: incoming ? incoming.startPosition : startPosition
    readonly property var drama: shownDetail ? shownDetail.drama : null
    readonly property var episode: shownDetail && episodeIndex >= 0 && episodeIndex < shownDetail.episodes.length
                                   ? shownDetail.episodes[episodeIndex] : null
    readonly property string episodeText: episode ? "第 " + episode.number + " 集" : ""

    title: drama ? drama.title + (episode ? " · " + episodeText : "") : "播放"
    background: Rectangle { color: "black" }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 8

        Label {
            objectName: "playerTitle"
            Layout.alignment: Qt.AlignHCenter
            text: player.drama ? player.drama.title : "播放"
            color: "white"
            font.pixelSize: 22
        }
        Label {
            objectName: "playerEpisode"
            Layout.alignment: Qt.AlignHCenter
            visible: text.length > 0
            text: player.episodeText
            color: "white"
            font.pixelSize: 18
        }
        Label {
            objectName: "playerStart"
            Layout.alignment: Qt.AlignHCenter
            text: "从 " + Widgets.formatPosition(player.start) + " 开始"
            color: "#ccffffff"
            font.pixelSize: 16
        }
    }
}
