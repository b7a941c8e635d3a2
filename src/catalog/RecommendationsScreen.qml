import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.Ui
import Kavelin.Catalog

// The primary source's recommendation feed in the discover tab: its three kinds, the count line and a grid that
// each reply replaces. A tile does not play by itself: it asks its host, which owns the way to the player.
Item {
    id: feed
    objectName: "recommendationsScreen"

    property QtObject repository
    property QtObject store
    readonly property alias controller: controller
    readonly property AppThemeData theme: AppLayout.theme
    readonly property bool television: AppLayout.television
    readonly property var layout: Widgets.dramaGridDelegate(Math.max(0, width - 32), television)
    // Pulled down this far past the top, the grid asks for a fresh set.
    readonly property real pullDistance: 72

    // A tile was tapped: play this Drama.
    signal playRequested(var drama)

    anchors.fill: parent

    RecommendationsController {
        id: controller
        repository: feed.repository
        store: feed.store
        onJumpToTop: grid.view.contentY = grid.view.originY - grid.view.topMargin
    }

    Component.onCompleted: controller.open()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        CatalogFilters {
            objectName: "recommendation-categories"
            Layout.fillWidth: true
            Layout.leftMargin: feed.theme.spacingLarge
            Layout.rightMargin: feed.theme.spacingSmall
            categories: controller.categories
            selectedId: controller.category
            onSelected: (id) => controller.select(id)
            trailing: Component {
                RefreshAction {
                    objectName: "recommendations-refresh"
                    label: "刷新推荐"
                    hasAction: true
                    busy: controller.loading || controller.loadingMore
                    onActivated: controller.refresh()
                }
            }
        }

        AppText {
            objectName: "recommendations-count"
            Layout.fillWidth: true
            Layout.leftMargin: feed.theme.spacingLarge
            Layout.rightMargin: feed.theme.spacingLarge
            Layout.bottomMargin: feed.theme.spacingXSmall
            text: controller.countText
            color: feed.theme.onSurfaceVariant
            font.pixelSize: feed.theme.fontSizeSmall
            elide: Text.ElideRight
        }

        // Its place is kept while hidden, so that the grid does not jump when a reload starts and ends. What is
        // hidden at first is built only once shown: the first frame of the feed is the one with its tiles.
        Loader {
            Layout.fillWidth: true
            Layout.preferredHeight: 2
            active: controller.progressVisible
            sourceComponent: ProgressBar {
                objectName: "recommendations-progress"
                indeterminate: true
            }
        }

        Loader {
            Layout.fillWidth: true
            Layout.leftMargin: feed.theme.spacingLarge
            Layout.rightMargin: feed.theme.spacingSmall
            active: controller.messageVisible
            visible: active
            sourceComponent: RowLayout {
                objectName: "recommendations-message"
                spacing: feed.theme.spacingSmall

                AppText {
                    objectName: "recommendations-message-text"
                    Layout.fillWidth: true
                    text: controller.message
                    color: feed.theme.error
                    font.pixelSize: feed.theme.fontSizeBody
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                }
                AppButton {
                    objectName: "recommendations-retry"
                    flat: true
                    highlighted: true
                    text: "重试"
                    enabled: controller.idle
                    onClicked: controller.retry()
                }
            }
        }

        Item {
            id: body
            Layout.fillWidth: true
            Layout.fillHeight: true

            Loader {
                anchors.fill: parent
                active: controller.body === "permission"
                sourceComponent: StatusPanel {
                    objectName: "recommendations-permission"
                    title: "当前用户未开放红果"
                    message: "可在用户管理中调整站源权限。"
                }
            }

            Loader {
                anchors.centerIn: parent
                active: controller.body === "loading"
                sourceComponent: ProgressCircle { objectName: "recommendations-loading" }
            }

            // Built only while shown, so that its retry takes the focus when it appears in television mode.
            Loader {
                anchors.fill: parent
                active: controller.body === "empty" || controller.body === "failed"
                sourceComponent: StatusPanel {
                    objectName: controller.body === "empty" ? "recommendations-empty" : "recommendations-failed"
                    title: controller.body === "empty" ? "暂无推荐" : "推荐暂时无法加载"
                    message: controller.body === "empty" ? "稍后刷新可获取新的推荐。" : controller.message
                    retryVisible: true
                    onRetryRequested: controller.refresh()
                }
            }

            RemoteGrid {
                id: grid
                objectName: "recommendations-grid"
                anchors.fill: parent
                visible: controller.body === "grid"
                clip: true
                leftPadding: 16
                rightPadding: 16
                topPadding: 16
                bottomPadding: 16
                columns: feed.layout.columns
                spacing: feed.layout.columnSpacing
                extent: feed.layout.rowHeight
                model: controller.dramas
                keyRole: "key"

                delegate: DramaTile {
                    required property string key
                    required property var entry
                    objectName: "recommendation-" + key
                    width: grid.itemWidth
                    height: feed.layout.rowHeight
                    drama: entry
                    repository: feed.repository
                    hasAction: true
                    onTapped: feed.playRequested(entry)
                }

                footer: Item {
                    width: grid.width - grid.leftPadding - grid.rightPadding
                    height: Math.max(moreButton.implicitHeight, endButton.implicitHeight, 48)
                            + 2 * feed.theme.spacingLarge

                    ProgressCircle {
                        objectName: "recommendations-more-loading"
                        anchors.centerIn: parent
                        visible: controller.footer === "loading"
                    }
                    AppButton {
                        id: moreButton
                        objectName: "recommendations-more"
                        anchors.centerIn: parent
                        visible: controller.footer === "more"
                        glyph: Icons.sparkle
                        text: "继续推荐"
                        flat: true
                        highlighted: true
                        onClicked: controller.loadMore()

                        // The outline of an outlined button.
                        Rectangle {
                            z: -0.4
                            x: moreButton.leftInset
                            y: moreButton.topInset
                            width: moreButton.width - moreButton.leftInset - moreButton.rightInset
                            height: moreButton.height - moreButton.topInset - moreButton.bottomInset
                            radius: moreButton.background ? moreButton.background.radius || 0 : 0
                            color: "transparent"
                            border.width: 1
                            border.color: feed.theme.outlineVariant
                        }
                    }
                    AppButton {
                        id: endButton
                        objectName: "recommendations-end"
                        anchors.centerIn: parent
                        visible: controller.footer === "end"
                        text: "本轮推荐已看完，刷新获取新推荐"
                        flat: true
                        highlighted: true
                        onClicked: controller.refresh()
                    }
                }
            }

            Binding {
                target: grid.view
                property: "boundsBehavior"
                value: Flickable.DragOverBounds
            }
            Connections {
                target: grid.view
                function onDragEnded() {
                    const view = grid.view
                    if (view.contentY - (view.originY - view.topMargin) < -feed.pullDistance)
                        controller.refresh()
                }
            }
        }
    }
}
