import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.Playback
import Kavelin.Ui

// The television player's settings, shown by the dialog host: speed, quality, enhancement, danmaku, the two
// always-on switches and following the drama, every one a remote button. A choice closes the dialog at once
// with the one change it makes (a map of "speed", "quality", "danmaku" or "enhancement"; an empty map changes
// nothing), which the screen stores; "favorite" asks the screen to toggle the follow state instead. The
// statuses follow the screen's danmaku controller and preloader while the dialog shows.
FocusScope {
    id: dialog

    // Given by the host.
    property int request: 0
    property PlayerController screen
    property real speed: 1.0
    property int quality: 0
    property var qualities: []
    readonly property QtObject enhancement: screen && screen.enhancement ? screen.enhancement : null
    readonly property bool danmakuAvailable: screen ? screen.danmakuAvailable : false
    readonly property bool danmakuEnabled: screen ? screen.danmakuEnabled : false
    readonly property string danmakuStatus: screen && screen.danmaku ? screen.danmaku.status : ""
    readonly property bool canRetryDanmaku: screen !== null && screen.danmaku !== null && screen.danmaku.canRetry
    readonly property string preloadStatus: screen && screen.preloader ? screen.preloader.status : ""
    readonly property bool favorite: screen ? screen.favorite : false
    readonly property AppThemeData theme: AppLayout.theme
    readonly property real contentWidth: Math.min(640, width)
    readonly property real windowHeight: Window.height > 0 ? Window.height : 800

    function finish(setting) {
        Dialogs.answer(dialog.request, setting)
    }
    // The enhancement panel's change of preferences.
    function chooseEnhancement(preferences) {
        finish({enhancement: preferences})
    }
    // The enhancement panel's comparison.
    function compare() {
        if (dialog.enhancement)
            dialog.enhancement.toggleCompare()
        Dialogs.dismiss(dialog.request)
    }

    implicitWidth: 640
    implicitHeight: layout.implicitHeight

    component Caption: AppText {
        Layout.fillWidth: true
        Layout.topMargin: dialog.theme.spacingSmall
        color: dialog.theme.onSurfaceVariant
        font.pixelSize: 16
    }
    component Note: AppText {
        Layout.fillWidth: true
        visible: text.length > 0
        wrapMode: Text.Wrap
        color: dialog.theme.onSurfaceVariant
        font.pixelSize: dialog.theme.fontSizeSmall
    }

    ColumnLayout {
        id: layout
        width: dialog.contentWidth
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: dialog.theme.spacingLarge

        AppText {
            objectName: "tv-settings-title"
            Layout.fillWidth: true
            text: "播放设置"
            color: dialog.theme.onSurface
            font.pixelSize: dialog.theme.fontSizeTitle
        }

        Flickable {
            id: scroller
            objectName: "tv-settings-scroller"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(content.implicitHeight, dialog.windowHeight * 0.62)
            contentHeight: content.implicitHeight
            clip: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            ScrollIndicator.vertical: ScrollIndicator {}

            ColumnLayout {
                id: content
                width: scroller.width
                spacing: dialog.theme.spacingSmall

                Caption { text: "倍速" }
                Flow {
                    Layout.fillWidth: true
                    spacing: dialog.theme.spacingSmall

                    Repeater {
                        model: TelevisionDialogs.speeds(dialog.speed)
                        delegate: RemoteButton {
                            required property var modelData
                            objectName: modelData.key
                            label: modelData.label
                            selected: modelData.selected
                            // A focused choice reads apart from the selected one.
                            outlined: true
                            hasAction: true
                            focus: modelData.selected
                            onActivated: dialog.finish({speed: modelData.value})
                        }
                    }
                }

                Caption { text: "清晰度" }
                Flow {
                    Layout.fillWidth: true
                    spacing: dialog.theme.spacingSmall

                    Repeater {
                        model: TelevisionDialogs.qualities(dialog.qualities, dialog.quality)
                        delegate: RemoteButton {
                            required property var modelData
                            objectName: modelData.key
                            label: modelData.label
                            selected: modelData.selected
                            // A focused choice reads apart from the selected one.
                            outlined: true
                            hasAction: true
                            onActivated: dialog.finish({quality: modelData.value})
                        }
                    }
                }

                // The enhancement settings in their television look; a change closes with it, the comparison
                // closes the dialog.
                VideoEnhancementSettings {
                    objectName: "tvEnhancementSlot"
                    Layout.fillWidth: true
                    Layout.topMargin: visible ? dialog.theme.spacingSmall : 0
                    visible: dialog.enhancement !== null
                    controller: dialog.enhancement
                    television: true
                    busy: false
                    onChanged: (mode, content) => dialog.chooseEnhancement({mode: mode, content: content})
                    onCompare: dialog.compare()
                }

                Caption {
                    visible: dialog.danmakuAvailable
                    text: "弹幕"
                }
                Flow {
                    Layout.fillWidth: true
                    visible: dialog.danmakuAvailable
                    spacing: dialog.theme.spacingSmall

                    RemoteButton {
                        objectName: "tv-danmaku-enabled"
                        label: dialog.danmakuEnabled ? "弹幕：开" : "弹幕：关"
                        hasAction: dialog.danmakuAvailable
                        onActivated: dialog.finish({danmaku: !dialog.danmakuEnabled})
                    }
                    RemoteButton {
                        objectName: "tv-danmaku-retry"
                        visible: dialog.canRetryDanmaku
                        label: "重试弹幕"
                        glyph: Icons.refresh
                        hasAction: visible
                        onActivated: dialog.screen.retryDanmakuFromControls()
                    }
                }
                Note {
                    objectName: "tv-danmaku-status"
                    visible: dialog.danmakuAvailable && text.length > 0
                    text: dialog.danmakuStatus
                }

                Caption { text: "连播" }
                Flow {
                    Layout.fillWidth: true
                    spacing: dialog.theme.spacingSmall

                    RemoteButton {
                        objectName: "tv-auto-advance"
                        label: "自动连播：开"
                        hasAction: true
                        onActivated: dialog.finish({})
                    }
                    RemoteButton {
                        objectName: "tv-preload-enabled"
                        label: "下一集预加载：开"
                        hasAction: true
                        onActivated: dialog.finish({})
                    }
                }
                Note {
                    objectName: "tv-preload-status"
                    text: dialog.preloadStatus
                }

                RemoteButton {
                    objectName: "tv-favorite"
                    Layout.topMargin: dialog.theme.spacingSmall
                    label: dialog.favorite ? "取消追剧" : "加入追剧"
                    glyph: dialog.favorite ? Icons.bookmarkFilled : Icons.bookmark
                    hasAction: true
                    onActivated: dialog.finish({favorite: true})
                }
            }
        }

        AppButton {
            objectName: "tv-settings-close"
            Layout.alignment: Qt.AlignRight
            text: "返回播放"
            flat: true
            onClicked: Dialogs.dismiss(dialog.request)
        }
    }
}
