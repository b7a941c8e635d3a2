import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.Ui
import Kavelin.Media

// One row of the download list: a drama's collection card, or one episode of an expanded collection, indented.
// The check box and the menu stand beside the row's own target, so that the remote reaches each of them.
Item {
    id: row

    required property string key
    required property var entry
    required property DownloadsController controller
    readonly property AppThemeData theme: AppLayout.theme
    readonly property bool television: AppLayout.television
    readonly property bool collection: entry.kind === "collection"
    readonly property bool selecting: controller.selecting
    readonly property bool locked: controller.batchRunning

    objectName: key
    implicitHeight: card.implicitHeight

    Rectangle {
        id: card
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: row.theme.spacingLarge + (row.collection ? 0 : 2 * row.theme.spacingLarge)
        anchors.rightMargin: row.theme.spacingLarge
        implicitHeight: Math.max(target.implicitHeight, 56) + (progress.visible ? progress.height : 0)
        radius: row.theme.radiusLarge
        color: row.collection ? row.theme.surfaceContainerLow : "transparent"

        RowLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: Math.max(target.implicitHeight, 56)
            spacing: 0

            AppCheckBox {
                objectName: row.key + "-check"
                visible: row.selecting
                Layout.alignment: Qt.AlignVCenter
                Layout.leftMargin: row.theme.spacingXSmall
                enabled: !row.locked
                tristate: row.collection
                checkState: row.collection ? row.entry.checkState : (row.entry.selected ? Qt.Checked : Qt.Unchecked)
                // The controller decides the value; a click only asks it.
                nextCheckState: function() { return checkState }
                Accessible.name: row.entry.title
                onClicked: row.collection ? row.controller.selectCollection(row.entry.dramaId)
                                          : row.controller.selectJob(row.entry.jobId)
            }

            RemoteTarget {
                id: target
                objectName: row.key + "-target"
                Layout.fillWidth: true
                Layout.fillHeight: true
                hasAction: row.collection || (!row.locked && (row.selecting || row.entry.completed))
                remote: row.television
                inset: row.television ? 4 : 0
                borderWidth: row.television ? 3 : 0
                semanticLabel: row.entry.title
                onActivated: row.collection ? row.controller.toggleExpanded(row.entry.dramaId)
                                            : row.controller.tapJob(row.entry.jobId)

                Item {
                    anchors.fill: parent
                    implicitWidth: content.implicitWidth
                    implicitHeight: content.implicitHeight + 2 * row.theme.spacingSmall

                    RowLayout {
                        id: content
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.leftMargin: row.theme.spacingMedium
                        anchors.rightMargin: row.theme.spacingSmall
                        spacing: row.theme.spacingMedium

                        AppIcon {
                            visible: !row.selecting
                            Layout.alignment: Qt.AlignVCenter
                            glyph: row.collection ? (row.entry.expanded ? Icons.folderOpen : Icons.folder)
                                   : row.entry.icon === "completed" ? Icons.offlinePin
                                   : row.entry.icon === "failed" ? Icons.error : Icons.downloading
                            color: !row.collection && row.entry.icon === "failed" ? row.theme.error
                                   : row.collection || row.entry.icon === "completed" ? row.theme.primary
                                   : row.theme.onSurfaceVariant
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignVCenter
                            spacing: 2

                            AppLabel {
                                objectName: row.key + "-title"
                                Layout.fillWidth: true
                                text: row.entry.title
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                font.pixelSize: row.theme.fontSizeBody
                                font.weight: row.collection ? Font.DemiBold : Font.Normal
                                color: row.theme.onSurface
                            }
                            AppLabel {
                                objectName: row.key + "-subtitle"
                                Layout.fillWidth: true
                                text: row.entry.subtitle
                                elide: Text.ElideRight
                                font.pixelSize: row.theme.fontSizeSmall
                                color: row.theme.onSurfaceVariant
                            }
                            AppLabel {
                                objectName: row.key + "-error"
                                visible: !row.collection && row.entry.error.length > 0
                                Layout.fillWidth: true
                                text: row.collection ? "" : row.entry.error
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                font.pixelSize: row.theme.fontSizeSmall
                                color: row.theme.error
                            }
                        }
                    }
                }
            }

            AppIconButton {
                id: menuButton
                objectName: row.key + "-menu"
                visible: row.collection || !row.selecting
                Layout.alignment: Qt.AlignVCenter
                glyph: Icons.more
                enabled: !row.locked
                readonly property string label: row.collection ? row.entry.title + " · 合集操作" : "分集操作"
                Accessible.name: label
                ToolTip.text: label
                ToolTip.visible: hovered
                ToolTip.delay: 600
                onClicked: row.collection ? collectionMenu.open() : episodeMenu.open()

                Menu {
                    id: collectionMenu
                    objectName: row.key + "-collection-menu"
                    // Wide enough for its longest entry, opening leftwards from the button at the row's end.
                    width: 320
                    x: menuButton.width - width
                    y: menuButton.height
                    AppMenuItem {
                        objectName: "collection-update"
                        text: "更新本剧 · 补充新增与缺失"
                        enabled: row.controller.updater !== null && !row.controller.updater.running
                        onTriggered: row.controller.collectionCommand(row.entry.dramaId, "update")
                    }
                    AppMenuItem {
                        objectName: "collection-select"
                        text: "选择本合集"
                        onTriggered: row.controller.collectionCommand(row.entry.dramaId, "select")
                    }
                    AppMenuItem {
                        objectName: "collection-pause"
                        text: "暂停本合集"
                        onTriggered: row.controller.collectionCommand(row.entry.dramaId, "pause")
                    }
                    AppMenuItem {
                        objectName: "collection-resume"
                        text: "继续 / 重试本合集"
                        onTriggered: row.controller.collectionCommand(row.entry.dramaId, "resume")
                    }
                    AppMenuItem {
                        objectName: "collection-archive"
                        text: "清理已完成任务，保留视频"
                        onTriggered: row.controller.collectionCommand(row.entry.dramaId, "archive")
                    }
                    AppMenuItem {
                        objectName: "collection-restore"
                        visible: row.controller.status === "archived"
                        height: visible ? implicitHeight : 0
                        text: "恢复到任务列表"
                        onTriggered: row.controller.collectionCommand(row.entry.dramaId, "restore")
                    }
                    AppMenuItem {
                        objectName: "collection-remove"
                        text: "取消任务并删除视频"
                        onTriggered: row.controller.collectionCommand(row.entry.dramaId, "remove")
                    }
                }

                Menu {
                    id: episodeMenu
                    objectName: row.key + "-episode-menu"
                    width: 240
                    x: menuButton.width - width
                    y: menuButton.height
                    AppMenuItem {
                        objectName: "episode-play"
                        visible: !row.collection && row.entry.completed
                        height: visible ? implicitHeight : 0
                        text: "本地播放"
                        onTriggered: row.controller.jobCommand(row.entry.jobId, "play")
                    }
                    AppMenuItem {
                        objectName: "episode-pause"
                        visible: !row.collection && row.entry.active
                        height: visible ? implicitHeight : 0
                        text: "暂停"
                        onTriggered: row.controller.jobCommand(row.entry.jobId, "pause")
                    }
                    AppMenuItem {
                        objectName: "episode-resume"
                        visible: !row.collection && row.entry.resumable
                        height: visible ? implicitHeight : 0
                        text: "继续 / 重试"
                        onTriggered: row.controller.jobCommand(row.entry.jobId, "resume")
                    }
                    AppMenuItem {
                        objectName: "episode-keep"
                        visible: !row.collection && row.entry.completed
                        height: visible ? implicitHeight : 0
                        text: row.entry.archived ? "恢复任务" : "清理任务，保留视频"
                        onTriggered: row.controller.jobCommand(row.entry.jobId, row.entry.archived ? "restore" : "archive")
                    }
                    AppMenuItem {
                        objectName: "episode-remove"
                        text: !row.collection && row.entry.completed ? "删除视频" : "取消下载"
                        onTriggered: row.controller.jobCommand(row.entry.jobId, "remove")
                    }
                }
            }
        }

        ProgressBar {
            id: progress
            objectName: row.key + "-progress"
            visible: !row.collection && !row.entry.completed
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: row.theme.spacingMedium
            anchors.rightMargin: row.theme.spacingMedium
            height: 4
            indeterminate: !row.collection && row.entry.indeterminate
            value: row.collection ? 0 : row.entry.progress
        }
    }
}
