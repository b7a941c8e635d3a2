import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kavelin.Ui

// Every shared view in one theme, for a test to grab and a person to look at.
Rectangle {
    id: gallery

    property string mode: "light"
    property AppRepository repository
    property var dramas: []
    readonly property bool television: mode === "television"
    readonly property AppThemeData baseTheme: mode === "light" ? AppTheme.light : AppTheme.dark
    readonly property alias focusTile: focusTile
    readonly property alias focusButton: focusButton
    readonly property alias dialogButton: dialogButton
    // A VIP episode tile, set as the grid builds it.
    property Item focusEpisode
    // Shows a confirmation over everything, centred on the window but declared inside the layout.
    property bool showDialog: false

    width: 1280
    height: 1040
    color: layout.theme.pageBackground

    ThemedLayout {
        id: layout
        anchors.fill: parent
        television: gallery.television
        theme: gallery.television ? AppTheme.televisionTheme(gallery.baseTheme) : gallery.baseTheme

        Column {
            x: 24
            y: 16
            width: parent.width - 48
            spacing: 14

            Text {
                text: "界面样例 · " + (gallery.mode === "light" ? "浅色" : gallery.mode === "dark" ? "深色" : "电视")
                      + "　播放进度 " + Widgets.formatPosition(4503) + " / " + Widgets.formatPosition(59.9)
                color: layout.theme.onSurface
                font.pixelSize: 20
                font.weight: Font.DemiBold
            }

            Row {
                id: tiles
                spacing: 18
                readonly property real tileWidth: 150
                readonly property real tileHeight: Widgets.tileExtent(tileWidth, gallery.television)

                DramaTile {
                    id: focusTile
                    width: tiles.tileWidth; height: tiles.tileHeight
                    drama: gallery.dramas[0]; repository: gallery.repository
                    hasAction: true
                }
                DramaTile {
                    width: tiles.tileWidth; height: tiles.tileHeight
                    drama: gallery.dramas[1]; repository: gallery.repository
                    badge: "更新至第 30 集 · 看到第 12 集"
                    hasAction: true
                }
                DramaTile {
                    width: tiles.tileWidth; height: tiles.tileHeight
                    drama: gallery.dramas[2]; repository: gallery.repository
                    subtitle: "看到第 3 集 12:05"
                    selection: true
                    hasAction: true
                }
                DramaTile {
                    width: tiles.tileWidth; height: tiles.tileHeight
                    drama: gallery.dramas[3]; repository: gallery.repository
                    selection: false
                    hasAction: true
                }
                DramaTile {
                    width: tiles.tileWidth; height: tiles.tileHeight
                    drama: gallery.dramas[4]; repository: gallery.repository
                    hasAction: true
                    actionButton: Component {
                        AppIconButton { glyph: Icons.more; iconColor: "white"; implicitWidth: 36; implicitHeight: 36 }
                    }
                }
                DramaTile {
                    width: tiles.tileWidth; height: tiles.tileHeight
                    drama: gallery.dramas[5]; repository: gallery.repository
                    hasAction: true
                }
                DramaTile {
                    width: tiles.tileWidth; height: tiles.tileHeight
                    drama: gallery.dramas[6]; repository: gallery.repository
                    hasAction: true
                }
            }

            Row {
                spacing: 24

                RemoteGrid {
                    id: episodes
                    width: 420
                    height: 170
                    columns: 6
                    extent: 48
                    spacing: 8
                    model: ["e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8", "e9", "e10", "e11", "e12"]
                    delegate: RemoteEpisodeButton {
                        required property int index
                        width: episodes.itemWidth
                        height: episodes.extent
                        number: index + 1
                        vip: index >= 8
                        current: index === 2
                        hasAction: true
                        Component.onCompleted: if (index === 9) gallery.focusEpisode = this
                    }
                }

                RemoteGrid {
                    id: compactEpisodes
                    width: 300
                    height: 170
                    columns: 6
                    extent: 34
                    spacing: 6
                    model: ["c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10", "c11", "c12"]
                    delegate: RemoteEpisodeButton {
                        required property int index
                        width: compactEpisodes.itemWidth
                        height: compactEpisodes.extent
                        compact: true
                        number: index + 101
                        vip: index % 4 === 3
                        current: index === 5
                        hasAction: true
                    }
                }

                Column {
                    spacing: 10
                    Row {
                        spacing: 12
                        RemoteButton { label: "播放"; glyph: Icons.play; hasAction: true; selected: true }
                        RemoteButton { label: "追剧"; glyph: Icons.favorite; hasAction: true }
                        RemoteButton { label: "不可用"; glyph: Icons.download }
                    }
                    Row {
                        spacing: 12
                        AppButton { id: focusButton; text: "确定"; highlighted: true }
                        AppButton { text: "取消"; flat: true }
                        AppButton { text: "重新加载"; glyph: Icons.refresh }
                    }
                    Row {
                        spacing: 12
                        RefreshAction { label: "刷新"; hasAction: true }
                        RefreshAction { label: "刷新"; busy: true }
                        VipIcon { anchors.verticalCenter: parent.verticalCenter }
                        VipIcon { crossed: true; anchors.verticalCenter: parent.verticalCenter }
                        AppTextField { width: 220; placeholderText: "输入剧名" }
                    }
                }
            }

            Row {
                spacing: 24

                Rectangle {
                    width: 420
                    height: 300
                    radius: 16
                    color: layout.theme.surfaceContainerLow
                    StatusPanel {
                        anchors.fill: parent
                        title: "暂时没有内容"
                        message: "换个分类看看，或者稍后重试。"
                        retryVisible: true
                    }
                }
                Rectangle {
                    width: 300
                    height: 300
                    radius: 16
                    color: layout.theme.surfaceContainerLow
                    StatusPanel {
                        anchors.fill: parent
                        title: "还没有追剧"
                        message: ""
                    }
                }
                Column {
                    spacing: 12
                    width: 420
                    AppBottomNavigation {
                        width: parent.width
                        selectedIndex: 1
                        destinations: [
                            { icon: Icons.home, label: "发现" },
                            { icon: Icons.favorite, label: "追剧" },
                            { icon: Icons.history, label: "最近观看" },
                            { icon: Icons.download, label: "下载" }
                        ]
                    }
                    Rectangle {
                        width: parent.width
                        height: 140
                        color: layout.theme.surfaceContainer
                        radius: 12
                        ToastHost { anchors.fill: parent }
                    }
                }
            }

            // Labelled fields: the label inside while empty, floated above the text once there is some.
            Row {
                spacing: 24
                AppTextField { width: 260; label: "管理员 PIN"; placeholderText: "4 到 8 位数字" }
                AppTextField { width: 260; label: "用户名"; text: "孩子" }
            }
        }

        // Show what a test asks Dialogs and FileDialogs for, as the root's do.
        DialogHost {}
        FileDialogHost {}

        Dialog {
            parent: Overlay.overlay
            anchors.centerIn: parent
            modal: true
            visible: gallery.showDialog
            title: "删除下载"
            Column {
                spacing: 24
                Label { text: "确定删除《逆袭千金归来》的下载吗？" }
                Row {
                    anchors.right: parent.right
                    spacing: 12
                    AppButton { text: "取消"; flat: true }
                    AppButton { id: dialogButton; text: "删除"; highlighted: true }
                }
            }
        }
    }
}
