import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQml.Models
import Kavelin.Ui
import Kavelin.Catalog

// The ranking boards: a title that switches the source group (for the page's app bar), the group's boards as
// chips, and the chosen board's dramas by rank, page after page. A row opens the drama's detail page.
Item {
    id: rankings
    objectName: "rankingsScreen"

    property QtObject repository
    property QtObject store
    // The group key whose boards are shown first.
    property string initialGroupId: ""
    readonly property alias controller: controller
    readonly property AppThemeData theme: AppLayout.theme
    readonly property bool television: AppLayout.television
    // Pulled down this far past the top, the list reads its board again.
    readonly property real pullDistance: 72

    // Brings a focused row to 0.4 of the list: the focus kit itself only scrolls an item into view.
    function revealRow(row) {
        const offset = controller.rowOffset(row.y - list.originY, row.height, list.height, list.contentHeight)
        list.contentY = list.originY + offset
    }

    anchors.fill: parent

    // The title that switches the source group, and "更新榜单": the page puts both in its app bar.
    property Item titleControl: ToolButton {
        id: titleButton
        objectName: "ranking-title"
        readonly property bool switchable: controller.groups.length > 1
        enabled: switchable
        focusPolicy: switchable ? Qt.StrongFocus : Qt.NoFocus
        ToolTip.text: "切换榜单站源"
        ToolTip.visible: switchable && (hovered || (rankings.television && activeFocus))
        ToolTip.delay: 600
        Accessible.name: controller.title
        Accessible.description: switchable ? "切换榜单站源" : ""
        onClicked: groupMenu.open()

        contentItem: Row {
            spacing: rankings.theme.spacingXSmall
            AppLabel {
                objectName: "ranking-title-text"
                anchors.verticalCenter: parent.verticalCenter
                text: controller.title
                font.pixelSize: rankings.theme.fontSizeTitle
                color: rankings.theme.appBarForeground
            }
            AppIcon {
                anchors.verticalCenter: parent.verticalCenter
                visible: titleButton.switchable
                glyph: Icons.expandMore
                size: rankings.theme.iconSize
                color: rankings.theme.appBarForeground
            }
        }

        Rectangle {
            z: -0.5
            anchors.fill: parent
            radius: rankings.theme.radiusSmall
            visible: rankings.television && titleButton.activeFocus
            color: rankings.theme.flatButtonFocusFill
            border.width: rankings.theme.focusBorderWidth
            border.color: rankings.theme.focusBorderColor
        }

        Menu {
            id: groupMenu
            objectName: "ranking-groups"
            y: titleButton.height

            Instantiator {
                model: controller.groups
                delegate: AppMenuItem {
                    required property var modelData
                    objectName: "ranking-group-" + modelData.id
                    text: modelData.name
                    checkable: true
                    checked: modelData.id === controller.groupId
                    onTriggered: controller.selectGroup(modelData.id)
                }
                onObjectAdded: (index, object) => groupMenu.insertItem(index, object)
                onObjectRemoved: (index, object) => groupMenu.removeItem(object)
            }
        }
    }
    property Item refreshAction: RefreshAction {
        objectName: "rankings-refresh"
        label: "更新榜单"
        hasAction: true
        busy: controller.loading || controller.loadingMore
        onActivated: controller.refresh()
    }

    RankingsController {
        id: controller
        repository: rankings.repository
        store: rankings.store
        initialGroupId: rankings.initialGroupId
        onJumpToTop: list.positionViewAtBeginning()
    }

    Component.onCompleted: controller.open()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        CatalogFilters {
            objectName: "ranking-boards-" + controller.groupId
            visible: controller.groupBoards.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: rankings.theme.spacingLarge
            Layout.rightMargin: rankings.theme.spacingLarge
            categories: controller.groupBoards
            selectedId: controller.boardId
            onSelected: (id) => controller.select(id)
        }

        AppText {
            objectName: "ranking-description"
            visible: controller.boardSelected
            Layout.fillWidth: true
            Layout.leftMargin: rankings.theme.spacingLarge
            Layout.rightMargin: rankings.theme.spacingLarge
            Layout.bottomMargin: rankings.theme.spacingSmall
            text: controller.descriptionText
            color: rankings.theme.onSurfaceVariant
            font.pixelSize: rankings.theme.fontSizeSmall
            elide: Text.ElideRight
        }

        // Its place is kept while hidden, so that the list does not jump when a reload starts and ends. Both
        // lines are built only once shown.
        Loader {
            Layout.fillWidth: true
            Layout.preferredHeight: 2
            active: controller.progressVisible
            sourceComponent: ProgressBar {
                objectName: "rankings-progress"
                indeterminate: true
            }
        }

        Loader {
            Layout.fillWidth: true
            Layout.leftMargin: rankings.theme.spacingLarge
            Layout.rightMargin: rankings.theme.spacingSmall
            active: controller.errorVisible
            visible: active
            sourceComponent: RowLayout {
                objectName: "rankings-error"
                spacing: rankings.theme.spacingSmall

                AppText {
                    objectName: "rankings-error-text"
                    Layout.fillWidth: true
                    text: controller.error
                    color: rankings.theme.error
                    font.pixelSize: rankings.theme.fontSizeBody
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                }
                AppButton {
                    objectName: "rankings-retry"
                    flat: true
                    highlighted: true
                    text: "重试"
                    enabled: !controller.loading && !controller.loadingMore
                    onClicked: controller.retry()
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Column {
                objectName: "rankings-loading"
                anchors.centerIn: parent
                width: Math.min(parent.width - 2 * rankings.theme.spacingXLarge, 480)
                visible: controller.body === "loading"
                spacing: rankings.theme.spacingMedium

                ProgressCircle {
                    anchors.horizontalCenter: parent.horizontalCenter
                }
                AppText {
                    objectName: "rankings-loading-text"
                    width: parent.width
                    visible: text.length > 0
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: controller.loadingText
                    color: rankings.theme.onSurfaceVariant
                    font.pixelSize: rankings.theme.fontSizeBody
                }
            }

            // Built only while shown, so that its retry takes the focus when it appears in television mode.
            Loader {
                anchors.fill: parent
                active: controller.body === "panel"
                sourceComponent: StatusPanel {
                    objectName: "rankings-panel"
                    title: controller.panelTitle
                    message: controller.panelMessage
                    retryVisible: true
                    onRetryRequested: controller.refresh()
                }
            }

            ListView {
                id: list
                objectName: "ranking-" + controller.boardId
                anchors.fill: parent
                visible: controller.body === "list"
                clip: true
                topMargin: rankings.theme.spacingSmall
                bottomMargin: rankings.theme.spacingLarge
                spacing: rankings.theme.spacingMedium
                model: controller.entries
                // The rows take the focus themselves; the view's own current item would steal it back.
                currentIndex: -1
                keyNavigationEnabled: false

                onContentYChanged: {
                    if (visible)
                        controller.scrolled(originY + contentHeight - contentY - height, height)
                }
                onDragEnded: if (contentY - (originY - topMargin) < -rankings.pullDistance) controller.refresh()

                delegate: RemoteTarget {
                    id: row
                    required property string key
                    required property var entry
                    objectName: "rank-" + entry.rank + "-" + key
                    x: rankings.theme.spacingLarge
                    width: list.width - 2 * rankings.theme.spacingLarge
                    hasAction: true
                    remote: rankings.television
                    // A click opens the drama at once; only the keys and the remote move the list to a row.
                    focusPolicy: rankings.television ? Qt.StrongFocus : Qt.TabFocus
                    radius: 12
                    inset: rankings.television ? 4 : 0
                    borderWidth: rankings.television ? 3 : 0
                    semanticLabel: "第" + entry.rank + "名，" + entry.drama.title
                    onActivated: controller.openEntry(key)
                    onFocusGained: rankings.revealRow(row)

                    // Anchored rather than laid out: a page of rows is built in the frame that first shows it.
                    Rectangle {
                        implicitWidth: row.width - row.leftPadding - row.rightPadding
                        implicitHeight: 108 + 2 * rankings.theme.spacingMedium
                        radius: 12
                        color: row.hovered && !rankings.television ? rankings.theme.surfaceContainer
                                                                   : rankings.theme.surfaceContainerLow

                        AppText {
                            id: rank
                            objectName: "rank-number"
                            x: rankings.theme.spacingMedium
                            width: 36
                            anchors.verticalCenter: parent.verticalCenter
                            horizontalAlignment: Text.AlignHCenter
                            text: row.entry.rank
                            font.pixelSize: 24
                            font.weight: Font.ExtraBold
                            color: row.entry.rank <= 3 ? rankings.theme.primary : rankings.theme.onSurfaceVariant
                        }
                        DramaCover {
                            id: cover
                            anchors.left: rank.right
                            anchors.leftMargin: rankings.theme.spacingMedium
                            anchors.verticalCenter: parent.verticalCenter
                            width: 72
                            height: 108
                            drama: row.entry.drama
                            repository: rankings.repository
                            radius: 8
                        }
                        AppIcon {
                            id: arrow
                            anchors.right: parent.right
                            anchors.rightMargin: rankings.theme.spacingMedium
                            anchors.verticalCenter: parent.verticalCenter
                            glyph: Icons.next
                            size: rankings.theme.iconSize
                            color: rankings.theme.onSurfaceVariant
                        }
                        Column {
                            anchors.left: cover.right
                            anchors.leftMargin: rankings.theme.spacingMedium
                            anchors.right: arrow.left
                            anchors.rightMargin: rankings.theme.spacingMedium
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: rankings.theme.spacingXSmall

                            AppText {
                                width: parent.width
                                text: row.entry.drama.title
                                color: rankings.theme.onSurface
                                font.pixelSize: rankings.theme.fontSizeBody + 1
                                font.weight: Font.DemiBold
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                            }
                            AppText {
                                width: parent.width
                                visible: text.length > 0
                                text: row.entry.drama.category
                                color: rankings.theme.onSurfaceVariant
                                font.pixelSize: rankings.theme.fontSizeSmall
                                elide: Text.ElideRight
                            }
                            AppText {
                                objectName: "rank-metric"
                                width: parent.width
                                visible: text.length > 0
                                text: row.entry.metric
                                color: rankings.theme.primary
                                font.pixelSize: rankings.theme.fontSizeSmall
                                elide: Text.ElideRight
                            }
                        }
                    }
                }

                footer: Item {
                    width: list.width
                    height: Math.max(moreButton.implicitHeight, 48) + 2 * rankings.theme.spacingMedium

                    ProgressCircle {
                        objectName: "rankings-more-loading"
                        anchors.centerIn: parent
                        visible: controller.footer === "loading"
                    }
                    AppButton {
                        id: moreButton
                        objectName: "rankings-more"
                        anchors.centerIn: parent
                        visible: controller.footer === "more"
                        text: "加载更多"
                        flat: true
                        highlighted: true
                        onClicked: controller.loadMore()
                    }
                    AppText {
                        objectName: "rankings-end"
                        anchors.centerIn: parent
                        visible: controller.footer === "end"
                        text: "已显示全部榜单"
                        color: rankings.theme.onSurfaceVariant
                        font.pixelSize: rankings.theme.fontSizeSmall
                    }
                }
            }
        }
    }
}
