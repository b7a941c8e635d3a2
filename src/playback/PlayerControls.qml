import QtQuick
import QtQuick.Controls
import Kavelin.Playback
import Kavelin.Ui

// The desktop chrome over the video: the gesture surface, the buffering indicator, the fading chrome (full-screen
// title bar, centre buttons, the side danmaku tool, the tool row and the seek bar), the hint bubble and the volume
// popup. Its state lives in PlayerControlsModel; every action goes back to the page through the signals.
Item {
    id: controls
    objectName: "playerControls"

    property Player player
    property PlayerInteractions interactions
    // The episode is ready: no load, no failure.
    property bool controlsEnabled: false
    // The open has no picture yet: the loading mark shows as while buffering.
    property bool waiting: false
    property bool fullscreen: false
    property bool showControlsOnReady: true
    property bool panelOpen: false
    property string title: ""
    property real speed: 1
    property string qualityLabel: ""
    property bool hasPrevious: false
    property bool hasNext: false
    property bool danmakuAvailable: false
    property bool danmakuEnabled: false
    property string danmakuStatus: ""
    property bool canRetryDanmaku: false
    // The screen can push (not a media library item); the tool draws only while pushing is available.
    property bool pushGiven: false
    property bool pushAvailable: false
    property bool pushing: false
    property string pushDeviceName: ""
    // The enhancement controller, or null.
    property QtObject enhancement: null
    // The window's insets in full screen.
    property real safeTop: 0
    property real systemBottom: 0

    readonly property alias model: state
    readonly property AppThemeData theme: AppLayout.theme
    readonly property bool canCompare: controls.enhancement !== null && controls.enhancement.canCompare === true
    readonly property bool comparing: controls.enhancement !== null && controls.enhancement.comparing === true
    readonly property real duration: controls.player ? controls.player.duration / 1000 : 0
    readonly property real volume: controls.player ? Math.max(0, Math.min(100, controls.player.volume)) : 100

    signal rotate()
    signal previous()
    signal next()
    signal togglePlayback()
    // The menu at a section; the page marks the panel open until it closes.
    signal episodes()
    signal speedMenu()
    signal qualityMenu()
    signal focusRequested()
    // Whole milliseconds.
    signal seekTo(double target)
    signal toggleDanmaku()
    signal retryDanmaku()
    signal pushToDevice()

    PlayerControlsModel {
        id: state
        player: controls.player
        interactions: controls.interactions
        enabled: controls.controlsEnabled
        panelOpen: controls.panelOpen
        fullscreen: controls.fullscreen
        showControlsOnReady: controls.showControlsOnReady
        availableWidth: chrome.width
        pushGiven: controls.pushGiven
        progressResolution: seekBar.availableWidth > 0 ? state.progressEnd / seekBar.availableWidth : 0
        onSeekRequested: (target) => controls.seekTo(target)
        onTogglePlaybackRequested: controls.togglePlayback()
        onFocusRequested: controls.focusRequested()
    }

    // Runs a tool's action as a panel: the chrome stays while it is open and shows again after.
    function runPanel(action) {
        state.beginPanel()
        action()
    }

    PlayerGestureSurface {
        objectName: "player-gesture-surface"
        anchors.fill: parent
        interactions: controls.interactions
        cursorVisible: state.shown
        onPressed: controls.focusRequested()
        onTapped: state.tap()
        onDoubleTapped: state.doubleTap()
        onHovered: state.show()
    }

    ProgressCircle {
        objectName: "playerBuffering"
        anchors.centerIn: parent
        visible: controls.player !== null && (controls.player.buffering || controls.waiting) && controls.controlsEnabled
    }

    Item {
        id: chromeLayer
        objectName: "playerChrome"
        anchors.fill: parent
        opacity: state.shown ? 1 : 0
        visible: opacity > 0
        enabled: state.shown
        Behavior on opacity { NumberAnimation { duration: 180 } }

        // Dark bands behind the bars only: a gradient over the whole picture costs a blended full-window fill on
        // every frame.
        Rectangle {
            visible: controls.fullscreen
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: Math.min(parent.height / 3, chrome.anchors.topMargin + 96)
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0.55) }
                GradientStop { position: 1; color: "transparent" }
            }
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: Math.min(parent.height / 2, chrome.anchors.bottomMargin + 150)
            gradient: Gradient {
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.7) }
            }
        }

        Item {
            id: chrome
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            anchors.topMargin: state.topInset(controls.fullscreen, controls.safeTop)
            anchors.bottomMargin: state.bottomInset(controls.fullscreen, controls.systemBottom)

            Row {
                objectName: "playerTopBar"
                // While loading or failed the page's own row ("退出全屏", "选集") stands here instead.
                visible: controls.fullscreen && controls.controlsEnabled
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                spacing: 8

                OverlayButton {
                    objectName: "playerExitFullscreen"
                    glyph: Icons.back
                    label: "退出全屏"
                    onClicked: controls.rotate()
                }
                AppLabel {
                    objectName: "playerTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 56
                    text: controls.title
                    color: "white"
                    font.pixelSize: 16
                    font.bold: true
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }

            Row {
                objectName: "playerCenter"
                anchors.centerIn: parent
                spacing: 28
                visible: controls.player !== null && !controls.player.buffering && controls.controlsEnabled
                         && chrome.height >= 220

                OverlayButton {
                    objectName: "playerPrevious"
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: Icons.skipPrevious
                    label: "上一集"
                    enabled: controls.hasPrevious
                    onClicked: controls.previous()
                }
                OverlayButton {
                    objectName: "playerPlayPause"
                    anchors.verticalCenter: parent.verticalCenter
                    size: 64
                    iconSize: 36
                    filled: true
                    glyph: controls.player && controls.player.playing ? Icons.pause : Icons.play
                    label: controls.player && controls.player.playing ? "暂停播放" : "开始播放"
                    onClicked: {
                        controls.togglePlayback()
                        state.show()
                    }
                }
                OverlayButton {
                    objectName: "playerNext"
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: Icons.skipNext
                    label: "下一集"
                    enabled: controls.hasNext
                    onClicked: controls.next()
                }
            }

            // The danmaku switch at the middle of the right edge.
            ToolChip {
                objectName: "player-danmaku-toggle"
                visible: controls.danmakuAvailable
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                label: controls.danmakuStatus !== "" ? controls.danmakuStatus
                     : controls.danmakuEnabled ? "关闭弹幕" : "打开弹幕"
                glyph: controls.canRetryDanmaku ? Icons.refresh : ""
                chipText: controls.canRetryDanmaku ? "" : "弹"
                chipTextColor: controls.danmakuEnabled ? controls.theme.primary : "white"
                selected: controls.danmakuEnabled
                enabled: controls.controlsEnabled
                onClicked: controls.runPanel(() => {
                    if (controls.canRetryDanmaku)
                        controls.retryDanmaku()
                    else
                        controls.toggleDanmaku()
                    state.endPanel()
                })
            }

            Column {
                objectName: "playerBottom"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                spacing: 0

                Item {
                    objectName: "playerToolRow"
                    width: parent.width
                    height: 48

                    Row {
                        objectName: "playerToolsLeft"
                        anchors.left: parent.left
                        Repeater {
                            model: state.leftToolRows
                            delegate: Loader {
                                required property string key
                                sourceComponent: controls.tool(key)
                            }
                        }
                    }
                    Row {
                        objectName: "playerToolsRight"
                        anchors.right: parent.right
                        Repeater {
                            model: state.rightToolRows
                            delegate: Loader {
                                required property string key
                                sourceComponent: controls.tool(key)
                            }
                        }
                    }
                }

                Item {
                    objectName: "playerProgressRow"
                    width: parent.width
                    height: 36

                    AppLabel {
                        id: positionLabel
                        objectName: "playerPosition"
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        width: figures.width
                        horizontalAlignment: Text.AlignRight
                        text: state.positionText
                        color: "white"
                        font.pixelSize: 13
                    }
                    // Digits of even width keep the bar still as the figures change.
                    TextMetrics {
                        id: figures
                        font: positionLabel.font
                        text: controls.duration >= 6000 ? "888:88" : "88:88"
                    }
                    Slider {
                        id: seekBar
                        objectName: "player-progress"
                        anchors.left: positionLabel.right
                        anchors.right: durationLabel.left
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        height: 32
                        focusPolicy: Qt.NoFocus
                        from: 0
                        to: state.progressEnd
                        enabled: controls.controlsEnabled && controls.duration > 0
                        value: state.progressValue
                        readonly property real buffered: state.bufferedValue
                        Accessible.name: "播放进度"
                        Accessible.description: state.positionText
                        onPressedChanged: {
                            if (pressed) {
                                state.beginDrag()
                                state.drag(seekBar.value)
                            } else {
                                state.endDrag(seekBar.value)
                                seekBar.value = Qt.binding(() => state.progressValue)
                            }
                        }
                        onMoved: state.drag(seekBar.value)

                        background: Item {
                            x: seekBar.leftPadding
                            y: seekBar.topPadding + seekBar.availableHeight / 2 - 2
                            width: seekBar.availableWidth
                            height: 4
                            Rectangle {
                                anchors.fill: parent
                                radius: 2
                                color: Qt.rgba(1, 1, 1, 0.25)
                            }
                            Rectangle {
                                objectName: "playerBufferedTrack"
                                width: parent.width * (seekBar.to > 0 ? seekBar.buffered / seekBar.to : 0)
                                height: parent.height
                                radius: 2
                                color: Qt.rgba(1, 1, 1, 0.45)
                            }
                            Rectangle {
                                width: seekBar.visualPosition * parent.width
                                height: parent.height
                                radius: 2
                                color: controls.theme.primary
                            }
                        }
                        handle: Rectangle {
                            x: seekBar.leftPadding + seekBar.visualPosition * (seekBar.availableWidth - width)
                            y: seekBar.topPadding + seekBar.availableHeight / 2 - height / 2
                            width: seekBar.pressed ? 16 : 12
                            height: width
                            radius: width / 2
                            color: seekBar.enabled ? "white" : Qt.rgba(1, 1, 1, 0.4)
                        }
                    }
                    AppLabel {
                        id: durationLabel
                        objectName: "playerDuration"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: figures.width
                        text: state.durationText
                        color: "white"
                        font.pixelSize: 13
                    }
                }
            }
        }
    }

    // The hint bubble, halfway between the top and the middle; it does not fade with the chrome.
    Rectangle {
        objectName: "playerHint"
        visible: controls.interactions !== null && controls.interactions.hintText !== ""
        anchors.horizontalCenter: parent.horizontalCenter
        y: controls.height / 4 - height / 2
        width: hintText.implicitWidth + 32
        height: hintText.implicitHeight + 16
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.72)

        AppLabel {
            id: hintText
            objectName: "playerHintText"
            anchors.centerIn: parent
            text: controls.interactions ? controls.interactions.hintText : ""
            color: "white"
            font.pixelSize: 15
            font.bold: true
        }
    }

    function tool(name) {
        switch (name) {
        case "speed": return speedTool
        case "quality": return qualityTool
        case "push": return pushTool
        case "episodes": return episodesTool
        case "compare": return compareTool
        case "volume": return volumeTool
        default: return fullscreenTool
        }
    }

    Component {
        id: speedTool
        ToolChip {
            objectName: "player-speed"
            label: "倍速"
            chipText: (controls.interactions ? controls.interactions.speedText(controls.speed) : controls.speed.toFixed(1)) + "x"
            visualWidth: 50
            enabled: controls.controlsEnabled
            onClicked: controls.runPanel(controls.speedMenu)
        }
    }
    Component {
        id: qualityTool
        ToolChip {
            objectName: "player-quality"
            label: "清晰度"
            chipText: controls.qualityLabel
            visualWidth: 52
            enabled: controls.controlsEnabled
            onClicked: controls.runPanel(controls.qualityMenu)
        }
    }
    Component {
        id: pushTool
        // Draws nothing while pushing is unavailable; its slot still counts.
        Item {
            implicitWidth: controls.pushAvailable ? chip.implicitWidth : 0
            implicitHeight: 48
            ToolChip {
                id: chip
                objectName: "fullscreen-lan-push"
                visible: controls.pushAvailable
                label: controls.pushDeviceName !== "" ? "推送到 " + controls.pushDeviceName : "推送"
                glyph: controls.pushDeviceName !== "" ? Icons.castConnected : Icons.cast
                busy: controls.pushing
                // The push runs in a panel of its own.
                enabled: controls.controlsEnabled && !controls.panelOpen
                onClicked: controls.runPanel(controls.pushToDevice)
            }
        }
    }
    Component {
        id: episodesTool
        ToolChip {
            objectName: "player-episodes"
            label: "选集"
            glyph: Icons.gridView
            enabled: controls.controlsEnabled
            onClicked: controls.runPanel(controls.episodes)
        }
    }
    Component {
        id: compareTool
        Item {
            implicitWidth: controls.canCompare ? compareChip.implicitWidth : 0
            implicitHeight: 48
            ToolChip {
                id: compareChip
                objectName: "player-enhancement-compare"
                visible: controls.canCompare
                label: controls.comparing ? "原画对比中，点击恢复增强" : "原画对比"
                glyph: Icons.compare
                selected: controls.comparing
                enabled: controls.controlsEnabled
                onClicked: {
                    if (controls.interactions)
                        controls.interactions.cancel()
                    controls.enhancement.toggleCompare()
                    state.show()
                }
            }
        }
    }
    Component {
        id: volumeTool
        ToolChip {
            objectName: "player-volume"
            label: "音量"
            glyph: controls.volume <= 0 ? Icons.volumeOff : Icons.volumeUp
            enabled: controls.controlsEnabled
            onClicked: controls.runPanel(() => volumePopup.openAt(controls.volume))
        }
    }
    Component {
        id: fullscreenTool
        ToolChip {
            objectName: "player-fullscreen"
            label: controls.fullscreen ? "退出全屏" : "旋转与全屏"
            glyph: controls.fullscreen ? Icons.fullscreenExit : Icons.fullscreen
            onClicked: controls.rotate()
        }
    }

    Popup {
        id: volumePopup
        objectName: "playerVolumePopup"
        modal: true
        dim: false
        closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
        x: controls.width - width - 20
        y: controls.height - height - (controls.fullscreen ? 88 : 74)
        padding: 8
        property real value: 0

        function openAt(volume) {
            volumePopup.value = Math.max(0, Math.min(100, volume))
            volumePopup.open()
        }
        function setVolume(volume) {
            volumePopup.value = volume
            state.setVolume(volume)
        }
        onClosed: state.endPanel()

        enter: Transition {
            ParallelAnimation {
                NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 160 }
                NumberAnimation { property: "y"; from: volumePopup.y + 16; to: volumePopup.y; duration: 160 }
            }
        }
        exit: Transition {
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 120 }
        }

        background: Rectangle {
            radius: 12
            color: Qt.rgba(0.1, 0.1, 0.1, 0.92)
        }

        contentItem: Column {
            spacing: 4

            OverlayButton {
                objectName: "playerVolumeMute"
                anchors.horizontalCenter: parent.horizontalCenter
                glyph: volumePopup.value === 0 ? Icons.volumeOff : Icons.volumeUp
                label: volumePopup.value === 0 ? "恢复音量" : "静音"
                onClicked: volumePopup.setVolume(volumePopup.value === 0 ? 100 : 0)
            }
            Slider {
                objectName: "playerVolumeSlider"
                anchors.horizontalCenter: parent.horizontalCenter
                orientation: Qt.Vertical
                height: 140
                focusPolicy: Qt.NoFocus
                from: 0
                to: 100
                stepSize: 5
                snapMode: Slider.SnapAlways
                value: volumePopup.value
                Accessible.name: "音量"
                onMoved: volumePopup.setVolume(value)
            }
            AppLabel {
                objectName: "playerVolumeValue"
                anchors.horizontalCenter: parent.horizontalCenter
                text: Math.round(volumePopup.value) + "%"
                color: "white"
                font.pixelSize: 13
            }
        }
    }

    // A round dark button over the picture.
    component OverlayButton: AbstractButton {
        id: overlay
        property string glyph
        property string label
        property real size: 44
        property real iconSize: 26
        property bool filled: false

        implicitWidth: size
        implicitHeight: size
        // A press leaves the keyboard focus on the player surface, so the keys keep their meaning.
        focusPolicy: Qt.NoFocus
        hoverEnabled: true
        opacity: enabled ? 1 : 0.38
        ToolTip.text: overlay.label
        ToolTip.visible: overlay.hovered && overlay.label !== ""
        ToolTip.delay: 600
        Accessible.role: Accessible.Button
        Accessible.name: overlay.label

        background: Rectangle {
            radius: width / 2
            color: overlay.filled ? controls.theme.primary
                 : overlay.hovered ? Qt.rgba(1, 1, 1, 0.18) : Qt.rgba(0, 0, 0, 0.35)
        }
        contentItem: Item {
            AppIcon {
                anchors.centerIn: parent
                glyph: overlay.glyph
                size: overlay.iconSize
                color: overlay.filled ? controls.theme.onPrimary : "white"
            }
        }
    }

    // A tool of the row: a rounded chip 36 high in a 48 high hit area.
    component ToolChip: AbstractButton {
        id: chip
        property string label
        property string glyph
        property string chipText
        property color chipTextColor: "white"
        property real visualWidth: 36
        property bool selected: false
        property bool busy: false

        implicitHeight: 48
        implicitWidth: visualWidth >= 40 ? visualWidth + 8 : 48
        focusPolicy: Qt.NoFocus
        hoverEnabled: true
        opacity: enabled ? 1 : 0.38
        ToolTip.text: chip.label
        ToolTip.visible: chip.hovered && chip.label !== ""
        ToolTip.delay: 600
        Accessible.role: Accessible.Button
        Accessible.name: chip.label

        background: Item {
            Rectangle {
                anchors.centerIn: parent
                width: chip.visualWidth
                height: 36
                radius: 18
                color: chip.selected ? Qt.rgba(controls.theme.primary.r, controls.theme.primary.g,
                                               controls.theme.primary.b, 0.3)
                     : chip.hovered ? Qt.rgba(1, 1, 1, 0.18) : Qt.rgba(0, 0, 0, 0.3)
                border.width: chip.selected ? 1 : 0
                border.color: controls.theme.primary
            }
        }
        contentItem: Item {
            AppIcon {
                anchors.centerIn: parent
                visible: chip.glyph !== "" && !chip.busy
                glyph: chip.glyph
                size: 22
                color: chip.selected ? controls.theme.primary : "white"
            }
            AppLabel {
                anchors.centerIn: parent
                width: Math.min(implicitWidth, chip.visualWidth - 4)
                visible: chip.chipText !== "" && !chip.busy
                text: chip.chipText
                color: chip.chipTextColor
                // Qt takes whole pixels: 13.5 rounds up.
                font.pixelSize: 14
                font.bold: true
                elide: Text.ElideRight
                maximumLineCount: 1
                horizontalAlignment: Text.AlignHCenter
            }
            // Built only while busy: each tool of the row would otherwise carry its own canvas.
            Loader {
                anchors.centerIn: parent
                active: chip.busy
                sourceComponent: ProgressCircle {
                    size: 18
                    lineWidth: 2
                }
            }
        }
    }
}
