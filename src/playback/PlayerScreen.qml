import QtQuick
import QtQuick.Controls
import Kavelin.Playback
import Kavelin.Ui

// The player page: a title bar and the episode panel beside or under the video outside full screen, the video
// pane alone in full screen and in television mode. The screen behind it lives on after the page until its open
// and close steps have drained.
ScreenFrame {
    id: page
    objectName: "playerScreen"

    // What to play, as PlaybackLauncher opens the page.
    required property playerLaunch launch
    required property AppRepository repository
    required property QtObject store
    readonly property PlayerController screen: host.screen
    readonly property alias host: host
    readonly property bool television: AppLayout.television
    readonly property alias menu: menu
    // The top of the window's stack.
    readonly property bool current: StackView.view !== null && StackView.view.currentItem === page

    // The menu at the episodes (0), speed (1) or quality (2) section; nothing while a panel is open.
    function openPanel(section) {
        if (host.beginPanel())
            menu.show(section)
    }

    title: page.launch.detail.drama.title
    handlesBack: true
    onBackRequested: {
        if (host.back() && StackView.view)
            StackView.view.pop()
    }
    background: Rectangle { color: host.showFullscreen ? "black" : page.theme.pageBackground }
    actions: [
        AppIconButton {
            objectName: "playerRotate"
            glyph: Icons.screenRotation
            iconColor: page.theme.appBarForeground
            focusPolicy: Qt.NoFocus
            ToolTip.text: "旋转与全屏"
            ToolTip.visible: hovered
            ToolTip.delay: 600
            onClicked: host.rotate()
        }
    ]

    Binding {
        target: page.header
        property: "visible"
        value: !host.showFullscreen
    }

    PlayerScreenHost {
        id: host
        anchors.fill: parent
        launch: page.launch
        repository: page.repository
        store: page.store
        television: page.television
        videoOutput: video

        readonly property var bodyLayout: host.body(width, height, page.screen ? page.screen.aspectRatio : 0.5625)

        // Dark outside television mode: its layers lie over the picture.
        ThemedLayout {
            id: pane
            objectName: "playerVideoPane"
            theme: page.television ? page.theme : AppTheme.dark
            television: page.television
            x: 0
            y: 0
            width: !host.showFullscreen && host.bodyLayout.row ? host.width - host.bodyLayout.panelWidth : host.width
            height: host.showFullscreen || host.bodyLayout.row ? host.height : host.bodyLayout.videoHeight
            clip: true

            onWidthChanged: Qt.callLater(pane.report)
            onHeightChanged: Qt.callLater(pane.report)
            function report() {
                host.setViewport(pane.width, pane.height)
            }

            Rectangle {
                anchors.fill: parent
                color: "black"
            }

            // It fits the picture into its rectangle itself; the pane's black shows as the bars.
            MpvVideoItem {
                id: video
                objectName: "playerVideo"
                player: host.videoPlayer
                anchors.fill: parent
                readonly property real ratio: page.screen ? page.screen.aspectRatio : 0.5625
            }

            // The danmaku overlay: over the picture, under every control. It lays itself over the picture rectangle.
            DanmakuOverlay {
                objectName: "danmakuOverlay"
                anchors.fill: parent
                controller: page.screen ? page.screen.danmaku : null
                aspectRatio: video.ratio
            }

            // The focus node of the page's keys; the television controls own the focus in their mode.
            FocusScope {
                id: surface
                objectName: "player-surface"
                anchors.fill: parent
                focus: !page.television
                activeFocusOnTab: !page.television
                // A hold or gesture under way ends with the focus.
                onActiveFocusChanged: {
                    if (!activeFocus && page.screen && page.screen.interactions)
                        page.screen.interactions.cancel()
                }

                // Escape and Back stay unhandled here: the window turns them into the page's back.
                Keys.onPressed: (event) => {
                    event.accepted = host.key(event.key, event.modifiers, event.isAutoRepeat, true,
                                              surface.Window.activeFocusItem === surface,
                                              page.current)
                }
                Keys.onReleased: (event) => {
                    event.accepted = host.key(event.key, event.modifiers, event.isAutoRepeat, false,
                                              surface.Window.activeFocusItem === surface,
                                              page.current)
                }

                // The controls.
                Item {
                    objectName: "playerControlsLayer"
                    anchors.fill: parent

                    // Standard mode only: television mode brings its own controls.
                    Loader {
                        objectName: "desktopControlsLoader"
                        anchors.fill: parent
                        active: page.screen !== null && !page.television
                        sourceComponent: PlayerControls {
                            readonly property PlayerController screen: page.screen
                            readonly property DanmakuController danmaku: screen ? screen.danmaku : null
                            // Read once: every read of the episodes builds the whole list, and the index changes often.
                            readonly property int episodeCount: screen ? screen.episodes.length : 0
                            player: screen ? screen.player : null
                            interactions: screen ? screen.interactions : null
                            controlsEnabled: screen !== null && !screen.loading && screen.failure === ""
                            waiting: screen !== null && screen.waiting
                            fullscreen: host.showFullscreen
                            showControlsOnReady: screen ? screen.showControlsOnReady : true
                            panelOpen: screen ? screen.panelOpen : false
                            title: host.titleLine
                            speed: screen ? screen.speed : 1
                            qualityLabel: host.qualityLabel
                            hasPrevious: screen !== null && screen.index > 0
                            hasNext: screen !== null && screen.index < episodeCount - 1
                            danmakuAvailable: screen ? screen.danmakuAvailable : false
                            danmakuEnabled: screen ? screen.danmakuEnabled : false
                            danmakuStatus: danmaku ? danmaku.status : ""
                            canRetryDanmaku: danmaku ? danmaku.canRetry : false
                            pushGiven: page.launch.mediaItemId === ""
                            pushAvailable: screen ? screen.pushAvailable : false
                            pushing: screen ? screen.pushing : false
                            pushDeviceName: screen ? screen.pushDeviceName : ""
                            enhancement: screen && screen.enhancement ? screen.enhancement : null

                            onRotate: host.rotate()
                            onPrevious: screen.playEpisode(screen.index - 1)
                            onNext: screen.playEpisode(screen.index + 1)
                            onTogglePlayback: screen.togglePlayback()
                            onEpisodes: page.openPanel(0)
                            onSpeedMenu: page.openPanel(1)
                            onQualityMenu: page.openPanel(2)
                            onFocusRequested: surface.forceActiveFocus()
                            onSeekTo: (target) => screen.seekFromControls(target)
                            onToggleDanmaku: screen.toggleDanmakuFromControls()
                            onRetryDanmaku: screen.retryDanmakuFromControls()
                            onPushToDevice: screen.pushToDevice()
                        }
                    }

                    Loader {
                        objectName: "televisionControlsLoader"
                        anchors.fill: parent
                        active: page.television && page.screen !== null
                        focus: page.television
                        sourceComponent: TelevisionControls {
                            screen: page.screen
                            host: page.host
                            title: page.screen ? page.screen.titleLine : ""
                            current: page.current
                            focus: true
                            onBack: page.backRequested()
                        }
                    }
                }
            }

            Rectangle {
                objectName: "playerLoading"
                anchors.fill: parent
                color: Qt.rgba(0, 0, 0, 0.78)
                visible: page.screen !== null && page.screen.loading && page.screen.failure === ""

                Column {
                    anchors.centerIn: parent
                    spacing: pane.theme.spacingMedium

                    ProgressCircle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        running: parent.visible
                    }
                    AppLabel {
                        objectName: "playerStatus"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: page.screen ? page.screen.status : ""
                        color: "white"
                        font.pixelSize: pane.theme.fontSizeBody
                    }
                }
            }

            Rectangle {
                objectName: "playerFailure"
                anchors.fill: parent
                color: Qt.rgba(0, 0, 0, 0.9)
                // Also when no player could be made for the page.
                visible: page.screen !== null ? page.screen.failure !== "" : host.creationFailure !== ""

                StatusPanel {
                    objectName: "playerFailurePanel"
                    anchors.fill: parent
                    title: "暂时无法播放"
                    message: page.screen ? page.screen.failure : host.creationFailure
                    icon: Icons.videoOff
                    retryVisible: true
                    actionLabel: host.failureAction
                    onRetryRequested: {
                        if (page.screen)
                            page.screen.retryPlayback()
                        else
                            host.retryCreation()
                        // The retry button goes with the panel; the keys stay with the player surface.
                        if (!page.television)
                            surface.forceActiveFocus()
                    }
                    extra: host.failureExtra === "online" ? onlineButton
                         : host.failureExtra === "diagnostics" ? diagnosticsButton : null
                }
            }

            Component {
                id: onlineButton
                AppButton {
                    objectName: "playerOnline"
                    flat: true
                    focusPolicy: Qt.NoFocus
                    glyph: Icons.cloud
                    text: "改为在线播放"
                    onClicked: page.screen.switchToOnline()
                }
            }
            Component {
                id: diagnosticsButton
                // The sources page for the drama's source, through the seam the catalogue offers.
                AppButton {
                    objectName: "source-diagnostics"
                    flat: true
                    focusPolicy: Qt.NoFocus
                    glyph: Icons.networkCheck
                    text: "站源诊断"
                    onClicked: host.openSourceDiagnostics()
                }
            }

            // The controls are disabled while loading or failed: a way out of full screen stays.
            Row {
                objectName: "playerFullscreenBar"
                x: pane.theme.spacingSmall
                y: pane.theme.spacingSmall
                spacing: pane.theme.spacingSmall
                visible: host.fullscreen && !page.television && page.screen !== null
                         && (page.screen.loading || page.screen.failure !== "")

                AppIconButton {
                    objectName: "playerLeaveFullscreen"
                    glyph: Icons.back
                    iconColor: "white"
                    focusPolicy: Qt.NoFocus
                    ToolTip.text: "退出全屏"
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    onClicked: host.rotate()
                }
                AppButton {
                    objectName: "playerFullscreenEpisodes"
                    flat: true
                    focusPolicy: Qt.NoFocus
                    text: "选集"
                    onClicked: page.openPanel(0)
                }
            }

            Rectangle {
                objectName: "playerSaveFailure"
                x: 12
                y: 52
                width: parent.width - 24
                height: saveRow.height + 2 * pane.theme.spacingSmall
                radius: pane.theme.radiusMedium
                color: Qt.rgba(0.45, 0.07, 0.07, 0.9)
                visible: page.screen !== null && page.screen.saveFailure !== ""

                Row {
                    id: saveRow
                    anchors.verticalCenter: parent.verticalCenter
                    x: pane.theme.spacingMedium
                    width: parent.width - 2 * pane.theme.spacingMedium
                    spacing: pane.theme.spacingSmall

                    AppLabel {
                        objectName: "playerSaveFailureText"
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - retrySave.width - parent.spacing
                        wrapMode: Text.Wrap
                        text: page.screen ? page.screen.saveFailure : ""
                        color: "white"
                        font.pixelSize: 12
                    }
                    AppButton {
                        id: retrySave
                        objectName: "playerRetrySave"
                        anchors.verticalCenter: parent.verticalCenter
                        flat: true
                        focusPolicy: Qt.NoFocus
                        text: "重试保存"
                        onClicked: page.screen.retrySave()
                    }
                }
            }
        }

        Rectangle {
            objectName: "playerEpisodePanel"
            visible: !host.showFullscreen
            x: host.bodyLayout.row ? pane.width : 0
            y: host.bodyLayout.row ? 0 : pane.height
            width: host.bodyLayout.row ? host.bodyLayout.panelWidth : host.width
            height: host.bodyLayout.row ? host.height : host.height - pane.height
            color: page.theme.surface

            PlayerEpisodeGrid {
                objectName: "playerEpisodeGrid"
                anchors.fill: parent
                visible: parent.visible
                episodes: page.screen ? page.screen.episodes : []
                index: page.screen ? page.screen.index : 0
                keyPrefix: "play-episode"
                title: "选集"
                onSelected: (index) => {
                    page.screen.playEpisode(index)
                    if (!page.television)
                        surface.forceActiveFocus()
                }
            }
        }

        // In the dark theme over full screen, else in the page's.
        ThemedLayout {
            id: menuLayer
            anchors.fill: parent
            theme: host.showFullscreen && !page.television ? AppTheme.dark : page.theme
            television: page.television

            PlayerMenu {
                id: menu
                screen: page.screen
                theme: menuLayer.theme
                onFinished: (index) => {
                    host.endPanel(index)
                    surface.forceActiveFocus()
                }
            }
        }
    }
}
