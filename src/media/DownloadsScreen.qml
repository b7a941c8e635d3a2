import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.Ui
import Kavelin.Media

// The download list, pushed as a page of its own or embedded in the home's downloads tab. The embedded form has
// no app bar: its title and actions stand in a row above the list, and it binds no key. Everything it decides
// lives in its controller.
ScreenFrame {
    id: page
    objectName: "downloadsScreen"

    // As MediaPages opens the page, or the home's tab loads it.
    required property downloadsRequest request
    required property AppRepository repository
    required property QtObject store

    readonly property bool embedded: request.embedded
    readonly property bool television: AppLayout.television
    readonly property alias controller: controller

    title: controller.allowed ? controller.title : "下载合集"
    // The pushed page keeps its bar without access too, so that its back button still leaves it.
    actions: Loader {
        active: !page.embedded && controller.allowed
        visible: active
        sourceComponent: titleActions
    }

    DownloadsController {
        id: controller
        repository: page.repository
        store: page.store
        embedded: page.embedded
        television: page.television
    }

    Component.onCompleted: controller.open()
    Component.onDestruction: controller.close()

    Binding {
        target: page.header
        property: "visible"
        value: !page.embedded
    }
    background: Rectangle { color: page.embedded ? "transparent" : page.theme.pageBackground }

    Component {
        id: titleActions

        Row {
            spacing: 0

            AppButton {
                objectName: "download-select-listed"
                visible: controller.selecting
                anchors.verticalCenter: parent.verticalCenter
                flat: true
                text: "全选当前"
                enabled: !controller.batchRunning
                onClicked: controller.selectListed()
            }
            AppButton {
                objectName: "download-leave-selecting"
                visible: controller.selecting
                anchors.verticalCenter: parent.verticalCenter
                flat: true
                text: "退出多选"
                enabled: !controller.batchRunning
                onClicked: controller.leaveSelecting()
            }
            AppIconButton {
                objectName: "download-filters"
                visible: !controller.selecting
                glyph: Icons.filterList
                Accessible.name: "筛选下载合集"
                ToolTip.text: "筛选下载合集"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                onClicked: controller.chooseFilters()

                Rectangle {
                    objectName: "download-filters-badge"
                    visible: controller.filtered
                    width: 8
                    height: 8
                    radius: 4
                    x: parent.width / 2 + 6
                    y: parent.height / 2 - 12
                    color: page.theme.error
                }
            }
            AppIconButton {
                objectName: "download-start-selecting"
                visible: !controller.selecting
                glyph: Icons.checklist
                Accessible.name: "多选下载任务"
                ToolTip.text: "多选下载任务"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                onClicked: controller.startSelecting()
            }
            AppIconButton {
                objectName: "download-local-media"
                visible: !controller.selecting
                glyph: Icons.videoLibrary
                Accessible.name: "本地媒体与合并"
                ToolTip.text: "本地媒体与合并"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                onClicked: controller.openLocalMedia()
            }
            AppIconButton {
                id: queueButton
                objectName: "download-queue-actions"
                glyph: Icons.more
                enabled: !controller.batchRunning
                Accessible.name: "队列操作"
                ToolTip.text: "队列操作"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                onClicked: queueMenu.open()

                Menu {
                    id: queueMenu
                    objectName: "download-queue-menu"
                    width: 320
                    x: queueButton.width - width
                    y: queueButton.height
                    AppMenuItem {
                        objectName: "download-queue-pause"
                        text: "全部暂停"
                        onTriggered: controller.queueCommand("pause")
                    }
                    AppMenuItem {
                        objectName: "download-queue-resume"
                        text: "全部继续"
                        onTriggered: controller.queueCommand("resume")
                    }
                    AppMenuItem {
                        objectName: "download-queue-archive"
                        text: "清理已完成任务，保留视频"
                        onTriggered: controller.queueCommand("archive")
                    }
                    AppMenuItem {
                        objectName: "download-queue-refresh"
                        text: "刷新记录"
                        onTriggered: controller.queueCommand("refresh")
                    }
                }
            }
        }
    }

    StatusPanel {
        objectName: "downloads-no-access"
        anchors.fill: parent
        visible: !controller.allowed
        title: "当前用户无权访问下载"
        message: "请返回后重新操作。"
        icon: Icons.lock
    }

    ColumnLayout {
        anchors.fill: parent
        visible: controller.allowed
        spacing: 0

        RowLayout {
            objectName: "downloads-title-row"
            visible: page.embedded
            Layout.fillWidth: true
            Layout.leftMargin: page.theme.spacingLarge
            Layout.rightMargin: page.theme.spacingSmall
            Layout.preferredHeight: page.AppLayout.appBarHeight
            spacing: page.theme.spacingSmall

            AppLabel {
                objectName: "downloads-title"
                Layout.fillWidth: true
                text: controller.title
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: page.theme.fontSizeTitle
                color: page.theme.onSurface
            }
            Loader {
                active: page.embedded && controller.allowed
                visible: active
                Layout.alignment: Qt.AlignVCenter
                sourceComponent: titleActions
            }
        }

        AppTextField {
            id: searchField
            objectName: "downloads-search"
            Layout.fillWidth: true
            Layout.leftMargin: page.theme.spacingLarge
            Layout.rightMargin: page.theme.spacingLarge
            Layout.topMargin: page.embedded ? 0 : page.theme.spacingMedium
            placeholderText: "搜索剧名、站源或分类"
            leftPadding: page.theme.spacingLarge + page.theme.iconSize + page.theme.spacingSmall
            rightPadding: clearSearch.visible ? clearSearch.width + page.theme.spacingXSmall : page.theme.spacingLarge
            onTextChanged: controller.search = text

            AppIcon {
                x: page.theme.spacingLarge
                anchors.verticalCenter: parent.verticalCenter
                glyph: Icons.search
                size: page.theme.iconSize
                color: page.theme.onSurfaceVariant
            }
            AppIconButton {
                id: clearSearch
                objectName: "downloads-search-clear"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: searchField.text.length > 0
                glyph: Icons.close
                Accessible.name: "清空搜索"
                ToolTip.text: "清空搜索"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                onClicked: searchField.clear()
            }
        }

        AppText {
            objectName: "downloads-summary"
            Layout.fillWidth: true
            Layout.leftMargin: page.theme.spacingLarge
            Layout.rightMargin: page.theme.spacingLarge
            Layout.topMargin: page.theme.spacingSmall
            Layout.bottomMargin: page.theme.spacingXSmall
            text: controller.summary
            color: page.theme.onSurfaceVariant
            font.pixelSize: page.theme.fontSizeSmall
            elide: Text.ElideRight
        }

        ColumnLayout {
            objectName: "downloads-work"
            visible: controller.working
            Layout.fillWidth: true
            Layout.leftMargin: page.theme.spacingLarge
            Layout.rightMargin: page.theme.spacingLarge
            spacing: page.theme.spacingXSmall

            ProgressBar {
                Layout.fillWidth: true
                Layout.preferredHeight: 4
                indeterminate: controller.working
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: page.theme.spacingSmall
                AppText {
                    objectName: "downloads-work-line"
                    Layout.fillWidth: true
                    text: controller.workLine
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    color: page.theme.onSurface
                    font.pixelSize: page.theme.fontSizeBody
                }
                AppButton {
                    objectName: "downloads-update-stop"
                    visible: controller.updater !== null && controller.updater.running
                    flat: true
                    text: "停止"
                    onClicked: controller.stopUpdate()
                }
            }
        }

        AppText {
            objectName: "downloads-error"
            visible: controller.error.length > 0 && controller.body === "list"
            Layout.fillWidth: true
            Layout.leftMargin: page.theme.spacingLarge
            Layout.rightMargin: page.theme.spacingLarge
            Layout.bottomMargin: page.theme.spacingXSmall
            text: controller.error
            wrapMode: Text.Wrap
            color: page.theme.error
            font.pixelSize: page.theme.fontSizeBody
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                objectName: "downloads-loading"
                anchors.centerIn: parent
                visible: controller.body === "loading"
                running: visible
            }
            StatusPanel {
                objectName: "downloads-failed"
                anchors.fill: parent
                visible: controller.body === "failed"
                title: "无法读取下载记录"
                message: controller.error
                icon: Icons.error
                retryVisible: true
                onRetryRequested: controller.refresh()
            }
            StatusPanel {
                objectName: "downloads-empty"
                anchors.fill: parent
                visible: controller.body === "empty"
                title: controller.emptyTitle
                message: "在剧集详情选择下载，或调整筛选查看已保留的视频。"
                icon: Icons.download
            }
            ListView {
                id: list
                objectName: "downloads-list"
                // Arrows belong to the focus rule: the view would hand them to its current row, no focus stop.
                keyNavigationEnabled: false
                anchors.fill: parent
                visible: controller.body === "list"
                clip: true
                model: controller.rows
                spacing: page.theme.spacingXSmall
                topMargin: page.theme.spacingXSmall
                bottomMargin: page.theme.spacingLarge
                boundsBehavior: Flickable.StopAtBounds
                reuseItems: false
                ScrollIndicator.vertical: ScrollIndicator {}

                delegate: DownloadRow {
                    width: list.width
                    controller: page.controller
                }
            }
        }

        Rectangle {
            objectName: "downloads-batch-bar"
            visible: controller.selecting
            Layout.fillWidth: true
            implicitHeight: batchRow.implicitHeight + 2 * page.theme.spacingSmall
            color: page.theme.surfaceContainer

            Flow {
                id: batchRow
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                anchors.leftMargin: page.theme.spacingLarge
                anchors.rightMargin: page.theme.spacingLarge
                spacing: page.theme.spacingSmall

                AppButton {
                    objectName: "download-batch-stop"
                    visible: controller.batchRunning
                    glyph: Icons.stop
                    text: "停止批量操作"
                    onClicked: controller.stopBatch()
                }
                Repeater {
                    model: [
                        { command: "pause", label: "暂停", glyph: Icons.pause },
                        { command: "resume", label: "继续 / 重试", glyph: Icons.play },
                        { command: "archive", label: "保留视频", glyph: Icons.offlinePin },
                        { command: "remove", label: "删除", glyph: Icons.deleteSweep }
                    ]
                    AppButton {
                        required property var modelData
                        objectName: "download-batch-" + modelData.command
                        visible: !controller.batchRunning
                        glyph: modelData.glyph
                        text: modelData.label
                        enabled: controller.selectedCount > 0
                        onClicked: controller.selectedCommand(modelData.command)
                    }
                }
                AppButton {
                    objectName: "download-batch-retry"
                    visible: !controller.batchRunning && controller.retryFailedVisible
                    highlighted: true
                    glyph: Icons.refresh
                    text: "重试失败项"
                    enabled: controller.selectedCount > 0
                    onClicked: controller.retryFailed()
                }
            }
        }
    }
}
