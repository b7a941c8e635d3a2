import QtQuick
import QtQuick.Controls
import Kavelin.Playback
import Kavelin.Ui

// The player page: the picture, the loading text while an episode opens, and the failure with its retry. The
// screen behind it lives on after the page until its open and close steps have drained.
ScreenFrame {
    id: page
    objectName: "playerScreen"

    // The DramaDetail gadget.
    property var detail
    property int initialIndex: 0
    // Seconds.
    property double startPosition: 0
    property bool local: false
    property bool allowOnline: true
    property string mediaItemId: ""
    property QtObject repository
    property QtObject store
    property QtObject incoming: null
    readonly property PlayerController screen: host.screen

    title: screen ? screen.title + (screen.routeNumber > 0 ? " · 线路 " + screen.routeNumber : "") : ""
    background: Rectangle { color: "black" }

    PlayerScreenHost {
        id: host
        anchors.fill: parent
        detail: page.detail
        initialIndex: page.initialIndex
        startPosition: page.startPosition
        local: page.local
        allowOnline: page.allowOnline
        mediaItemId: page.mediaItemId
        repository: page.repository
        store: page.store
        incoming: page.incoming

        MpvVideoItem {
            id: video
            objectName: "playerVideo"
            player: host.videoPlayer
            anchors.centerIn: parent
            readonly property real ratio: page.screen ? page.screen.aspectRatio : 0.5625
            width: Math.min(parent.width, parent.height * ratio)
            height: width / ratio
        }

        // The danmaku overlay: over the picture, under every control. It lays itself over the picture rectangle.
        DanmakuOverlay {
            objectName: "danmakuOverlay"
            anchors.fill: parent
            controller: page.screen ? page.screen.danmaku : null
            aspectRatio: video.ratio
        }

        MouseArea {
            objectName: "player-surface"
            anchors.fill: parent
            enabled: page.screen !== null && !page.screen.loading && page.screen.failure === ""
            onClicked: page.screen.togglePlayback()
        }

        Column {
            objectName: "playerLoading"
            anchors.centerIn: parent
            spacing: page.theme.spacingMedium
            visible: page.screen !== null && page.screen.loading && page.screen.failure === ""

            BusyIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                running: parent.visible
            }
            Label {
                objectName: "playerStatus"
                anchors.horizontalCenter: parent.horizontalCenter
                text: page.screen ? page.screen.status : ""
                color: "white"
                font.pixelSize: page.theme.fontSizeBody
            }
        }

        Column {
            objectName: "playerFailure"
            anchors.centerIn: parent
            width: Math.min(parent.width - 2 * page.theme.spacingXLarge, 560)
            spacing: page.theme.spacingLarge
            visible: page.screen !== null && page.screen.failure !== ""

            Label {
                objectName: "playerFailureText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: page.screen ? page.screen.failure : ""
                color: "white"
                font.pixelSize: page.theme.fontSizeTitle
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: page.theme.spacingMedium

                AppButton {
                    objectName: "playerRetry"
                    text: "重试播放"
                    highlighted: true
                    onClicked: page.screen.retryPlayback()
                }
                AppButton {
                    objectName: "playerOnline"
                    text: "改为在线播放"
                    visible: page.screen !== null && page.screen.localFailure && page.screen.allowOnline
                    onClicked: page.screen.switchToOnline()
                }
            }
        }

        Label {
            objectName: "playerSaveFailure"
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottomMargin: page.theme.spacingLarge
            visible: text !== ""
            text: page.screen ? page.screen.saveFailure : ""
            color: "white"
            font.pixelSize: page.theme.fontSizeSmall
        }
    }
}
