import QtQuick
import QtQuick.Controls
import Kavelin.Playback
import Kavelin.Ui

// The player's chrome in television mode, driven by a remote: the title bar with "返回", a focusable progress bar
// and a row of large buttons, hidden 5 s after the last key while the episode plays. Hidden, left and right seek
// 10 s and show the position in a large label; up, down and select bring the chrome back. The decisions are the
// model's; this view draws them and gives the focus where the model asks. The surface is a plain item, not a
// focus scope, so that giving it the focus leaves no button inside holding it.
Item {
    id: controls
    objectName: "tv-player-surface"

    property PlayerController screen
    property PlayerScreenHost host
    property string title: ""
    // The player's page is the top one.
    property bool current: true
    readonly property alias model: tvModel
    readonly property Player player: screen ? screen.player : null
    readonly property QtObject enhancement: screen && screen.enhancement ? screen.enhancement : null
    readonly property bool canCompare: enhancement ? enhancement.canCompare === true : false
    readonly property bool playing: player ? player.playing : false
    // Read once: the screen builds its episode list anew on every read.
    readonly property int episodeCount: screen ? screen.episodes.length : 0
    readonly property AppThemeData theme: AppLayout.theme

    // Escape and the remote's back key.
    signal back()

    // The row's large buttons.
    component ChromeButton: RemoteButton {
        leftPadding: 18
        rightPadding: 18
        topPadding: 11
        bottomPadding: 11
    }

    // The node the focus is on, in the model's names.
    function nodeOf(item) {
        if (!item)
            return ""
        if (item === controls)
            return "surface"
        if (item === progress)
            return "progress"
        if (item === playButton)
            return "play"
        if (item === episodesButton)
            return "episodes"
        if (item === settingsButton)
            return "settings"
        for (let parent = item.parent; parent; parent = parent.parent) {
            if (parent === controls)
                return "control"
        }
        return ""
    }

    function nodeItem(node) {
        switch (node) {
        case "surface": return controls
        case "progress": return progress
        case "play": return playButton
        case "episodes": return episodesButton
        case "settings": return settingsButton
        }
        return null
    }

    enabled: tvModel.enabled

    TelevisionControlsModel {
        id: tvModel
        player: controls.player
        enabled: controls.screen !== null && !controls.screen.loading && controls.screen.failure === ""
        showControlsOnReady: controls.screen ? controls.screen.showControlsOnReady : true
        hasPrevious: controls.screen !== null && controls.screen.index > 0
        hasNext: controls.screen !== null && controls.screen.index + 1 < controls.episodeCount
        current: controls.current
        focusNode: controls.nodeOf(controls.Window.activeFocusItem)
        view: controls
        host: controls.host

        onTogglePlaybackRequested: controls.screen.togglePlayback()
        onSeekRequested: (seconds) => controls.screen.seek(seconds)
        onPreviousRequested: controls.screen.playEpisode(controls.screen.index - 1)
        onNextRequested: controls.screen.playEpisode(controls.screen.index + 1)
        onBackRequested: controls.back()
        onFocusRequested: (node) => {
            const item = controls.nodeItem(node)
            if (item && item.visible && item.enabled)
                item.forceActiveFocus()
        }
    }

    Keys.onPressed: (event) => { event.accepted = tvModel.key(event.key, event.isAutoRepeat, event.nativeScanCode) }

    Component.onCompleted: tvModel.start()

    MouseArea {
        anchors.fill: parent
        onClicked: tvModel.show()
    }

    ProgressCircle {
        objectName: "tv-player-buffering"
        anchors.centerIn: parent
        size: 56
        visible: tvModel.enabled && controls.player !== null
                 && (controls.player.buffering || (controls.screen !== null && controls.screen.waiting))
    }

    Rectangle {
        objectName: "tv-seek-label"
        anchors.centerIn: parent
        visible: tvModel.enabled && tvModel.seekLabel && !tvModel.visible
        width: seekText.implicitWidth + 64
        height: seekText.implicitHeight + 32
        radius: controls.theme.radiusLarge
        color: Qt.rgba(0, 0, 0, 0.72)

        AppText {
            id: seekText
            anchors.centerIn: parent
            text: tvModel.positionText
            color: "white"
            font.pixelSize: 44
            font.weight: Font.Medium
        }
    }

    Item {
        id: chrome
        objectName: "tv-player-chrome"
        anchors.fill: parent
        visible: tvModel.enabled && tvModel.visible

        // Dark from the top and from the bottom, with the picture left clear between: two bands rather than one
        // full-screen gradient, so that a frame blends only where the chrome is.
        Rectangle {
            width: parent.width
            height: topBar.y + topBar.height + 48
            gradient: Gradient {
                GradientStop { position: 0.0; color: Qt.rgba(0, 0, 0, 0.72) }
                GradientStop { position: 1.0; color: "transparent" }
            }
        }
        Rectangle {
            width: parent.width
            height: bottom.height + 20 + 96
            anchors.bottom: parent.bottom
            gradient: Gradient {
                GradientStop { position: 0.0; color: "transparent" }
                GradientStop { position: 1.0; color: Qt.rgba(0, 0, 0, 0.86) }
            }
        }

        Row {
            id: topBar
            x: 24
            y: 20
            width: parent.width - 48
            spacing: controls.theme.spacingLarge

            RemoteButton {
                id: backButton
                objectName: "tv-player-back"
                label: "返回"
                glyph: Icons.back
                hasAction: true
                onActivated: controls.back()
            }
            AppText {
                objectName: "tv-player-title"
                anchors.verticalCenter: backButton.verticalCenter
                width: topBar.width - backButton.width - topBar.spacing
                text: controls.title
                elide: Text.ElideRight
                maximumLineCount: 1
                color: "white"
                font.pixelSize: 24
                font.weight: Font.Medium
            }
        }

        Column {
            id: bottom
            x: 24
            width: parent.width - 48
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 20
            spacing: controls.theme.spacingMedium

            RemoteTarget {
                id: progress
                objectName: "tv-progress"
                readonly property string focusLabel: "tv-player-progress"
                width: bottom.width
                hasAction: true
                outlined: false
                radius: controls.theme.radiusMedium
                semanticLabel: "播放进度，左右键快进或后退十秒"
                onActivated: controls.screen.togglePlayback()

                Column {
                    width: progress.availableWidth
                    spacing: controls.theme.spacingSmall

                    Item {
                        width: parent.width
                        height: progress.activeFocus ? 10 : 6

                        Rectangle {
                            anchors.fill: parent
                            radius: height / 2
                            color: Qt.rgba(1, 1, 1, 0.24)
                        }
                        Rectangle {
                            objectName: "tv-progress-buffered"
                            width: parent.width * tvModel.bufferedFraction
                            height: parent.height
                            radius: height / 2
                            color: Qt.rgba(1, 1, 1, 0.45)
                        }
                        Rectangle {
                            objectName: "tv-progress-played"
                            width: parent.width * tvModel.playedFraction
                            height: parent.height
                            radius: height / 2
                            color: controls.theme.primary
                        }
                    }
                    Item {
                        width: parent.width
                        height: positionText.implicitHeight

                        AppText {
                            id: positionText
                            objectName: "tv-progress-position"
                            text: tvModel.positionText
                            color: "white"
                            font.pixelSize: 17
                        }
                        AppText {
                            anchors.right: parent.right
                            text: "左右快进 · 确认暂停"
                            color: Qt.rgba(1, 1, 1, 0.72)
                            font.pixelSize: 15
                        }
                    }
                }
            }

            Flickable {
                id: buttonScroller
                width: bottom.width
                height: buttonRow.implicitHeight
                contentWidth: buttonRow.implicitWidth
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                clip: contentWidth > width

                Row {
                    id: buttonRow
                    spacing: controls.theme.spacingMedium

                    ChromeButton {
                        objectName: "tv-previous"
                        label: "上一集"
                        glyph: Icons.previous
                        hasAction: tvModel.hasPrevious
                        opacity: hasAction ? 1 : 0.45
                        onActivated: controls.screen.playEpisode(controls.screen.index - 1)
                    }
                    ChromeButton {
                        id: playButton
                        objectName: "tv-play-pause"
                        readonly property string focusLabel: "tv-player-play"
                        label: controls.playing ? "暂停" : "播放"
                        glyph: controls.playing ? Icons.pause : Icons.play
                        hasAction: true
                        onActivated: {
                            controls.screen.togglePlayback()
                            tvModel.scheduleHide()
                        }
                    }
                    ChromeButton {
                        objectName: "tv-next"
                        label: "下一集"
                        glyph: Icons.next
                        hasAction: tvModel.hasNext
                        opacity: hasAction ? 1 : 0.45
                        onActivated: controls.screen.playEpisode(controls.screen.index + 1)
                    }
                    ChromeButton {
                        id: episodesButton
                        objectName: "tv-episodes"
                        readonly property string focusLabel: "tv-player-episodes"
                        label: "选集"
                        glyph: Icons.gridView
                        hasAction: true
                        onActivated: tvModel.openEpisodes()
                    }
                    ChromeButton {
                        objectName: "tv-enhancement-compare"
                        visible: controls.canCompare
                        label: controls.enhancement && controls.enhancement.comparing === true ? "恢复增强" : "原画对比"
                        glyph: Icons.compare
                        hasAction: visible
                        onActivated: {
                            controls.enhancement.toggleCompare()
                            playButton.forceActiveFocus()
                            tvModel.scheduleHide()
                        }
                    }
                    ChromeButton {
                        id: settingsButton
                        objectName: "tv-settings"
                        readonly property string focusLabel: "tv-player-settings"
                        label: "播放设置"
                        glyph: Icons.tune
                        hasAction: true
                        onActivated: tvModel.openSettings()
                    }
                }
            }

            AppText {
                objectName: "tv-player-hint"
                text: "控制条隐藏后：左右快进 10 秒，上下或确认键显示控制条"
                color: Qt.rgba(1, 1, 1, 0.62)
                font.pixelSize: 15
            }
        }
    }
}
