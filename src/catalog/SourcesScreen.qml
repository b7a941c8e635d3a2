import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.Catalog
import Kavelin.Ui

// "站源管理": every visible source with its local catalogue, the job the core runs for it and its last check.
ScreenFrame {
    id: page
    objectName: "sourcesScreen"
    title: "站源管理"

    property QtObject repository
    property QtObject store
    // Listed first, its group open at first.
    property string currentSourceId: ""
    // Carried by the jobs of its own source.
    property var drama
    readonly property alias controller: controller

    SourcesController {
        id: controller
        repository: page.repository
        store: page.store
        currentSourceId: page.currentSourceId
        drama: page.drama
    }

    Component.onCompleted: controller.open()

    actions: RefreshAction {
        objectName: "refreshButton"
        label: "刷新"
        hasAction: true
        busy: controller.refreshing
        onActivated: controller.refresh()
    }

    ListView {
        id: list
        objectName: "sourceList"
        anchors.fill: parent
        clip: true
        spacing: page.theme.spacingMedium
        model: controller.groups
        readonly property real contentColumn: Math.min(width - 2 * page.theme.spacingLarge, 960)
        // Pulled down this far past the top, it reads again.
        readonly property real pullDistance: 72

        onDragEnded: if (contentY - originY < -pullDistance) controller.refresh()

        header: ColumnLayout {
            width: list.contentColumn
            x: (list.width - width) / 2
            spacing: page.theme.spacingMedium

            Item { implicitHeight: page.theme.spacingMedium }
            AppLabel {
                objectName: "note"
                Layout.fillWidth: true
                text: "各站源可分别更新和检测。更新会查找新剧、继续加载一页历史内容，并分批补齐资料；离开此页后任务继续。"
                wrapMode: Text.Wrap
                color: page.theme.onSurfaceVariant
                font.pixelSize: page.theme.fontSizeBody
            }
            AppLabel {
                objectName: "noSources"
                visible: controller.empty
                Layout.fillWidth: true
                text: "当前用户没有可用站源"
                wrapMode: Text.Wrap
                color: page.theme.onSurface
                font.pixelSize: page.theme.fontSizeBody
            }
            Item { implicitHeight: page.theme.spacingXSmall }
        }
        footer: Item { width: 1; height: page.theme.spacingXLarge }

        delegate: Loader {
            id: entry
            required property var modelData
            required property int index
            width: list.contentColumn
            x: (list.width - width) / 2
            sourceComponent: modelData.expandable ? groupCard : plainGroup

            Component {
                id: plainGroup
                ColumnLayout {
                    spacing: page.theme.spacingMedium
                    Repeater {
                        model: entry.modelData.sources
                        delegate: SourceCardView {
                            required property string modelData
                            required property int index
                            Layout.fillWidth: true
                            sourceId: modelData
                            controller: page.controller
                            first: entry.index === 0 && index === 0
                        }
                    }
                }
            }

            Component {
                id: groupCard
                Rectangle {
                    id: group
                    objectName: "source-group-" + entry.modelData.id
                    property bool open: controller.groupOpen(entry.modelData.id)
                    implicitHeight: groupColumn.implicitHeight + 2 * page.theme.spacingMedium
                    radius: page.theme.radiusLarge
                    color: page.theme.surfaceContainerLow

                    ColumnLayout {
                        id: groupColumn
                        x: page.theme.spacingMedium
                        y: page.theme.spacingMedium
                        width: parent.width - 2 * page.theme.spacingMedium
                        spacing: page.theme.spacingMedium

                        AbstractButton {
                            id: groupToggle
                            objectName: "source-group-toggle-" + entry.modelData.id
                            Layout.fillWidth: true
                            implicitHeight: Math.max(page.theme.touchTarget, implicitContentHeight)
                            Accessible.role: Accessible.Button
                            Accessible.name: entry.modelData.name
                            onClicked: {
                                group.open = !group.open
                                controller.setGroupOpen(entry.modelData.id, group.open)
                            }
                            background: Rectangle {
                                radius: page.theme.radiusMedium
                                color: groupToggle.activeFocus ? page.theme.primaryContainer : "transparent"
                                border.width: groupToggle.activeFocus && page.theme.television ? page.theme.focusBorderWidth : 0
                                border.color: page.theme.focusBorderColor
                            }
                            contentItem: Item {
                                implicitHeight: Math.max(groupIcon.height, groupText.implicitHeight)
                                AppIcon {
                                    id: groupIcon
                                    anchors.left: parent.left
                                    anchors.verticalCenter: parent.verticalCenter
                                    glyph: Icons.hub
                                    size: page.theme.iconSize
                                    color: page.theme.primary
                                }
                                ColumnLayout {
                                    id: groupText
                                    anchors.left: groupIcon.right
                                    anchors.leftMargin: page.theme.spacingMedium
                                    anchors.right: groupArrow.left
                                    anchors.verticalCenter: parent.verticalCenter
                                    spacing: 0
                                    AppLabel {
                                        text: entry.modelData.name
                                        color: page.theme.onSurface
                                        font.pixelSize: page.theme.fontSizeTitle
                                    }
                                    AppLabel {
                                        text: entry.modelData.subtitle
                                        color: page.theme.onSurfaceVariant
                                        font.pixelSize: page.theme.fontSizeSmall
                                    }
                                }
                                AppIcon {
                                    id: groupArrow
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    glyph: group.open ? Icons.expandLess : Icons.expandMore
                                    size: page.theme.iconSize
                                    color: page.theme.onSurfaceVariant
                                }
                            }
                        }

                        Repeater {
                            model: group.open ? entry.modelData.sources : []
                            delegate: SourceCardView {
                                required property string modelData
                                Layout.fillWidth: true
                                sourceId: modelData
                            controller: page.controller
                                color: page.theme.surfaceContainer
                            }
                        }
                    }
                }
            }
        }
    }

    // One source: its catalogue, its job, its last check. Redrawn only when the controller says its card changed.
    component SourceCardView: Rectangle {
        id: view
        required property string sourceId
        required property SourcesController controller
        property bool first: false
        readonly property AppThemeData theme: AppLayout.theme
        property var card: view.controller.card(sourceId)
        objectName: "source-" + sourceId
        implicitHeight: cardColumn.implicitHeight + 2 * view.theme.spacingLarge
        radius: view.theme.radiusLarge
        color: view.theme.surfaceContainerLow

        Connections {
            target: view.controller
            function onCardChanged(source) {
                if (source !== view.sourceId)
                    return
                view.card = view.controller.card(view.sourceId)
                Qt.callLater(view.keepRemoteFocus)
            }
        }

        // A job disables the button the remote was on, and its end hides "停止": the focus moves on to the button
        // that is there now instead of getting lost.
        function keepRemoteFocus() {
            if (!theme.television)
                return
            const focused = Window.activeFocusItem
            if (focused && focused.enabled && focused.visible && focused.focusPolicy !== undefined
                    && focused.focusPolicy !== Qt.NoFocus)
                return
            if (stopButton.visible && stopButton.enabled)
                stopButton.forceActiveFocus()
            else if (updateButton.enabled)
                updateButton.forceActiveFocus()
        }

        ColumnLayout {
            id: cardColumn
            x: view.theme.spacingLarge
            y: view.theme.spacingLarge
            width: parent.width - 2 * view.theme.spacingLarge
            spacing: view.theme.spacingSmall

            RowLayout {
                Layout.fillWidth: true
                spacing: view.theme.spacingMedium
                AppIcon { glyph: Icons.server; size: view.theme.iconSize; color: view.theme.primary }
                AppLabel {
                    objectName: "name-" + view.sourceId
                    Layout.fillWidth: true
                    text: view.card.name
                    elide: Text.ElideRight
                    color: view.theme.onSurface
                    font.pixelSize: view.theme.fontSizeTitle
                    font.weight: Font.DemiBold
                }
                AppLabel {
                    objectName: "count-" + view.sourceId
                    text: view.card.countText
                    color: view.theme.onSurface
                    font.pixelSize: view.theme.fontSizeBody
                }
            }
            AppLabel {
                objectName: "updated-" + view.sourceId
                text: view.card.updatedText
                color: view.theme.onSurfaceVariant
                font.pixelSize: view.theme.fontSizeBody
            }
            AppLabel {
                objectName: "pages-" + view.sourceId
                visible: text.length > 0
                text: view.card.pageText
                color: view.theme.onSurfaceVariant
                font.pixelSize: view.theme.fontSizeBody
            }

            Flow {
                Layout.fillWidth: true
                Layout.topMargin: view.theme.spacingSmall
                spacing: view.theme.spacingSmall

                AppButton {
                    id: updateButton
                    objectName: "update-" + view.sourceId
                    // The remote starts on the first card.
                    Component.onCompleted: if (view.theme.television && view.first && enabled) forceActiveFocus()
                    highlighted: true
                    glyph: Icons.refresh
                    text: "更新"
                    enabled: view.card.actionsEnabled
                    onClicked: view.controller.run(view.sourceId, "update")
                }
                AppButton {
                    objectName: "check-" + view.sourceId
                    glyph: Icons.networkCheck
                    text: "检测连接与播放"
                    enabled: view.card.actionsEnabled
                    onClicked: view.controller.run(view.sourceId, "check")
                }
                AppButton {
                    id: stopButton
                    objectName: "stop-" + view.sourceId
                    visible: view.card.running
                    glyph: Icons.stop
                    text: "停止"
                    enabled: view.card.stopEnabled
                    onClicked: view.controller.run(view.sourceId, "cancel")
                }
                AppIconButton {
                    id: moreButton
                    objectName: "more-" + view.sourceId
                    glyph: Icons.more
                    enabled: view.card.actionsEnabled
                    Accessible.name: view.card.name + "更多操作"
                    ToolTip.text: view.card.name + "更多操作"
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    onClicked: moreMenu.open()

                    Menu {
                        id: moreMenu
                        objectName: "moreMenu-" + view.sourceId
                        y: moreButton.height
                        AppMenuItem {
                            objectName: "more-page-" + view.sourceId
                            text: "继续加载一页"
                            enabled: view.card.moreEnabled
                            onTriggered: view.controller.run(view.sourceId, "more")
                        }
                        AppMenuItem {
                            objectName: "metadata-" + view.sourceId
                            text: "补齐资料"
                            onTriggered: view.controller.run(view.sourceId, "metadata")
                        }
                        AppMenuItem {
                            objectName: "vip-metadata-" + view.sourceId
                            visible: view.card.vipVisible
                            height: visible ? implicitHeight : 0
                            text: view.card.vipText
                            enabled: view.card.vipEnabled
                            onTriggered: view.controller.run(view.sourceId, "vipMetadata")
                        }
                        AppMenuItem {
                            objectName: "check-catalog-" + view.sourceId
                            text: "仅检测目录"
                            onTriggered: view.controller.run(view.sourceId, "checkCatalog")
                        }
                    }
                }
            }

            ProgressBar {
                objectName: "progress-" + view.sourceId
                Layout.fillWidth: true
                visible: view.card.busy
                indeterminate: view.card.progress < 0
                value: Math.max(0, view.card.progress)
            }
            AppLabel {
                objectName: "stage-" + view.sourceId
                Layout.fillWidth: true
                visible: text.length > 0
                text: view.card.stageText
                wrapMode: Text.Wrap
                color: view.theme.onSurfaceVariant
                font.pixelSize: view.theme.fontSizeBody
            }
            AppLabel {
                objectName: "wait-" + view.sourceId
                visible: view.card.wait > 0
                text: view.card.waitText
                color: view.theme.error
                font.pixelSize: view.theme.fontSizeBody
            }
            TextEdit {
                textFormat: TextEdit.PlainText
                objectName: "error-" + view.sourceId
                Layout.fillWidth: true
                visible: text.length > 0
                text: view.card.error
                readOnly: true
                selectByMouse: true
                activeFocusOnPress: false
                wrapMode: TextEdit.Wrap
                color: view.theme.error
                selectionColor: view.theme.errorContainer
                selectedTextColor: view.theme.onErrorContainer
                font.pixelSize: view.theme.fontSizeBody
            }
            ColumnLayout {
                Layout.fillWidth: true
                visible: view.card.storageError.length > 0
                spacing: view.theme.spacingXSmall
                AppLabel {
                    objectName: "storage-error-" + view.sourceId
                    Layout.fillWidth: true
                    text: view.card.storageError
                    wrapMode: Text.Wrap
                    color: view.theme.error
                    font.pixelSize: view.theme.fontSizeBody
                }
                AppButton {
                    objectName: "save-" + view.sourceId
                    glyph: Icons.restore
                    text: "重试保存"
                    enabled: view.card.retrySaveEnabled
                    onClicked: view.controller.run(view.sourceId, "retrySave")
                }
            }

            AppLabel {
                objectName: "unchecked-" + view.sourceId
                visible: !view.card.hasHealth
                Layout.topMargin: view.theme.spacingSmall
                text: "尚未检测连接"
                color: view.theme.onSurfaceVariant
                font.pixelSize: view.theme.fontSizeBody
            }
            Rectangle {
                visible: view.card.hasHealth
                Layout.fillWidth: true
                Layout.topMargin: view.theme.spacingSmall
                implicitHeight: view.theme.dividerWidth
                color: view.theme.divider
            }
            RowLayout {
                visible: view.card.hasHealth
                Layout.fillWidth: true
                spacing: view.theme.spacingSmall

                AbstractButton {
                    id: healthToggle
                    objectName: "health-toggle-" + view.sourceId
                    Layout.fillWidth: true
                    implicitHeight: Math.max(view.theme.touchTarget, implicitContentHeight + 2 * view.theme.spacingXSmall)
                    hoverEnabled: true
                    Accessible.role: Accessible.Button
                    Accessible.name: view.card.healthLabel
                    Accessible.description: ToolTip.text
                    // Qt 6.4 gives QML no expanded state; a toggle's checked state stands in for it.
                    Accessible.checkable: true
                    Accessible.checked: view.card.expanded
                    ToolTip.text: view.card.expanded ? "收起检测详情" : "展开检测详情"
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    onClicked: view.controller.toggleDetails(view.sourceId)
                    background: Rectangle {
                        radius: view.theme.radiusMedium
                        color: healthToggle.activeFocus ? view.theme.primaryContainer
                             : healthToggle.hovered ? view.theme.surfaceContainerHigh : "transparent"
                        border.width: healthToggle.activeFocus && view.theme.television ? view.theme.focusBorderWidth : 0
                        border.color: view.theme.focusBorderColor
                    }
                    contentItem: Item {
                        implicitWidth: toggleText.implicitWidth + toggleArrow.width + 3 * view.theme.spacingSmall
                        implicitHeight: toggleText.implicitHeight
                        ColumnLayout {
                            id: toggleText
                            anchors.left: parent.left
                            anchors.leftMargin: view.theme.spacingSmall
                            anchors.right: toggleArrow.left
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 0
                            AppLabel {
                                objectName: "health-" + view.sourceId
                                text: view.card.healthLabel
                                color: view.theme.onSurface
                                font.pixelSize: view.theme.fontSizeBody
                                font.weight: Font.DemiBold
                            }
                            AppLabel {
                                text: view.card.checkedText
                                color: view.theme.onSurfaceVariant
                                font.pixelSize: view.theme.fontSizeSmall
                            }
                        }
                        AppIcon {
                            id: toggleArrow
                            anchors.right: parent.right
                            anchors.rightMargin: view.theme.spacingSmall
                            anchors.verticalCenter: parent.verticalCenter
                            glyph: view.card.expanded ? Icons.expandLess : Icons.expandMore
                            size: view.theme.iconSize
                            color: view.theme.onSurfaceVariant
                        }
                    }
                }
                AppIconButton {
                    objectName: "copy-" + view.sourceId
                    glyph: Icons.copy
                    Accessible.name: "复制诊断信息"
                    ToolTip.text: "复制诊断信息"
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    onClicked: view.controller.copy(view.sourceId)
                }
            }
            ColumnLayout {
                objectName: "details-" + view.sourceId
                visible: view.card.hasHealth && view.card.expanded
                Layout.fillWidth: true
                Layout.leftMargin: view.theme.spacingSmall
                spacing: view.theme.spacingSmall

                AppLabel {
                    objectName: "sample-" + view.sourceId
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: view.card.sampleText
                    wrapMode: Text.Wrap
                    color: view.theme.onSurface
                    font.pixelSize: view.theme.fontSizeBody
                }
                Repeater {
                    model: view.card.steps
                    delegate: RowLayout {
                        required property var modelData
                        required property int index
                        objectName: "step-" + view.sourceId + "-" + index
                        Layout.fillWidth: true
                        spacing: view.theme.spacingSmall
                        AppIcon {
                            Layout.alignment: Qt.AlignTop
                            glyph: modelData.ok ? Icons.checkCircle : Icons.error
                            size: 20
                            color: modelData.ok ? view.theme.primary : view.theme.error
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            AppLabel {
                                Layout.fillWidth: true
                                text: modelData.text
                                wrapMode: Text.Wrap
                                color: view.theme.onSurface
                                font.pixelSize: view.theme.fontSizeBody
                            }
                            AppLabel {
                                objectName: "step-detail-" + view.sourceId + "-" + index
                                Layout.fillWidth: true
                                visible: text.length > 0
                                text: modelData.detail
                                wrapMode: Text.WrapAnywhere
                                color: view.theme.onSurfaceVariant
                                font.pixelSize: view.theme.fontSizeSmall
                            }
                        }
                    }
                }
            }
        }
    }
}
