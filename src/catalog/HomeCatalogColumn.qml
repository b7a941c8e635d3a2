import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.Ui
import Kavelin.Catalog

// The content of "发现": the search field with the recent searches while open, the category strip, then the
// catalogue's state: a spinner while the first page loads, the failed or no-match panel, or the grid of tiles; in
// the wide and television layouts the selection bar below it while selecting. A tile played or its actions asked
// for are raised for the host, which opens them for every tab.
Item {
    id: column
    objectName: "catalogColumn"

    required property HomeCatalogColumnController controller
    property QtObject repository
    property QtObject store
    // The selection bar sits below the body here; the narrow layout puts it in place of the navigation bar.
    property bool selectionBarBelow: false
    readonly property AppThemeData theme: AppLayout.theme
    readonly property bool television: AppLayout.television
    readonly property bool grid: controller.body === "grid"

    signal playRequested(var drama)
    signal actionsRequested(var drama)

    StatusPanel {
        objectName: "noSourcesPanel"
        anchors.fill: parent
        visible: column.controller.noSources
        title: "暂无可用站源"
        message: "请联系管理员为当前用户开放站源。"
    }

    ColumnLayout {
        anchors.fill: parent
        visible: !column.controller.noSources
        spacing: 0

        // Rebuilt for each group, so a group starts with an empty cache of suggestions.
        Loader {
            id: searchLoader
            objectName: "catalog-search"
            readonly property string key: column.controller.searchKey
            visible: active
            active: column.controller.searchOpen && !column.television
            Layout.fillWidth: true
            Layout.margins: column.theme.spacingMedium
            Layout.bottomMargin: column.theme.spacingSmall
            function show() {
                sourceComponent = null
                sourceComponent = searchField
            }
            onKeyChanged: show()
            Component.onCompleted: show()
            onLoaded: item.field.forceActiveFocus()
        }

        Component {
            id: searchField
            SearchInput {
                id: search
                objectName: searchLoader.key
                hint: column.controller.searchHint
                repository: column.repository
                suggestionsOn: column.controller.searchSuggestions
                onEdited: (text) => column.controller.searchChanged(text)
                onSubmitted: (text) => column.controller.submitSearch(text)
                // The field sets its own text on submit and clear, which would end a plain binding; the
                // controller's text (trimmed on submit, emptied by a category) must still reach it.
                Binding {
                    target: search
                    property: "text"
                    value: column.controller.searchText
                }
            }
        }

        // Offered while the field is open and empty: one tap searches again.
        RowLayout {
            objectName: "recent-searches"
            visible: column.controller.recentSearches.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: column.theme.spacingMedium
            Layout.rightMargin: column.theme.spacingSmall
            Layout.bottomMargin: column.theme.spacingSmall
            spacing: column.theme.spacingXSmall

            ListView {
                objectName: "recent-search-chips"
                Layout.fillWidth: true
                Layout.preferredHeight: 36
                orientation: ListView.Horizontal
                spacing: column.theme.spacingSmall
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: column.controller.recentSearches
                delegate: CatalogChip {
                    required property string modelData
                    required property int index
                    objectName: "recent-search-" + index
                    anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                    label: modelData
                    glyph: Icons.history
                    onActivated: column.controller.submitSearch(modelData)
                }
            }
            AppIconButton {
                objectName: "clear-recent-searches"
                glyph: Icons.deleteSweep
                Accessible.name: "清空最近搜索"
                ToolTip.text: "清空最近搜索"
                ToolTip.visible: hovered
                onClicked: column.controller.clearRecentSearches()
            }
        }

        CatalogFilters {
            objectName: "filters-" + column.controller.groupId
            Layout.fillWidth: true
            Layout.leftMargin: column.theme.spacingMedium
            Layout.rightMargin: column.theme.spacingMedium
            categories: column.controller.categories
            selectedId: column.controller.category
            retryMessage: column.controller.categoryWarning
            trailing: column.controller.supportsVipFilter ? vipToggle : null
            onSelected: (id) => column.controller.changeCategory(id)
            onRetry: column.controller.retryCategories()
        }

        Component {
            id: vipToggle
            VipToggle { store: column.store }
        }

        // Built only while chosen: the feed reads the core as soon as it exists.
        Loader {
            objectName: "recommendations"
            visible: column.controller.showRecommendations
            active: column.controller.showRecommendations
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: RecommendationsScreen {
                repository: column.repository
                store: column.store
                onPlayRequested: (drama) => column.playRequested(drama)
            }

            // As over the catalogue: a quick horizontal drag goes to the neighbouring category.
            DragHandler {
                objectName: "recommendations-swipe"
                enabled: !column.television
                target: null
                xAxis.enabled: true
                yAxis.enabled: false
                onActiveChanged: if (!active) column.controller.swipeCategory(centroid.velocity.x)
            }
        }

        ProgressBar {
            objectName: "catalog-progress"
            visible: !column.controller.showRecommendations && column.controller.loading
                     && column.controller.body !== "loading"
            indeterminate: true
            Layout.fillWidth: true
            Layout.preferredHeight: 2
        }

        Item {
            id: body
            objectName: "catalog-body"
            visible: !column.controller.showRecommendations
            // Tiles scrolled up stay below the category row instead of sliding over it.
            clip: true
            Layout.fillWidth: true
            Layout.fillHeight: true

            // A quick horizontal drag goes to the neighbouring category.
            DragHandler {
                objectName: "catalog-swipe"
                enabled: !column.television
                target: null
                xAxis.enabled: true
                yAxis.enabled: false
                onActiveChanged: if (!active) column.controller.swipeCategory(centroid.velocity.x)
            }

            ColumnLayout {
                objectName: "catalog-loading"
                anchors.centerIn: parent
                visible: column.controller.body === "loading"
                spacing: column.theme.spacingMedium
                ProgressCircle {
                    Layout.alignment: Qt.AlignHCenter
                    running: parent.visible
                }
                AppLabel {
                    Layout.alignment: Qt.AlignHCenter
                    text: "正在加载剧集"
                    color: column.theme.onSurfaceVariant
                    font.pixelSize: column.theme.fontSizeBody
                }
            }

            StatusPanel {
                objectName: "catalog-failed"
                anchors.fill: parent
                visible: column.controller.body === "failed"
                title: "暂时无法加载"
                message: column.controller.error
                icon: Icons.wifiOff
                retryVisible: visible
                onRetryRequested: column.controller.retry()
                extra: Component {
                    AppButton {
                        objectName: "catalog-diagnose"
                        flat: true
                        text: "站源诊断"
                        onClicked: column.controller.manageSources()
                    }
                }
            }

            StatusPanel {
                objectName: "catalog-no-match"
                anchors.fill: parent
                visible: column.controller.body === "noMatch"
                title: "没有找到匹配的短剧"
                message: column.controller.noMatchMessage
                icon: Icons.film
                actionLabel: "加载更多"
                retryVisible: visible && column.controller.noMatchOffersMore
                onRetryRequested: column.controller.loadMore()
            }

            // Swapped by hand: a television grid keyed by what it shows starts afresh at its first tile, and the
            // grid being left is never updated on its way out.
            Loader {
                id: gridLoader
                objectName: "catalog-grid-loader"
                anchors.fill: parent
                active: column.grid
                readonly property string key: column.television ? "tv:" + column.controller.gridKey : "standard"
                function show() {
                    sourceComponent = null
                    sourceComponent = column.television ? televisionGrid : standardGrid
                }
                onKeyChanged: show()
                Component.onCompleted: show()
            }
        }

        SelectionBar {
            objectName: "catalog-selection-bar"
            visible: column.selectionBarBelow && column.controller.selecting
            Layout.fillWidth: true
            count: column.controller.selection.count
            onDownloadRequested: column.controller.downloadSelected()
        }
    }

    Component {
        id: standardGrid
        CatalogGrid {
            id: standard
            objectName: "catalog-grid"
            readonly property real margin: width >= 600 ? 24 : 16
            readonly property var layout: Widgets.dramaGridDelegate(width - 2 * margin, false)
            leftPadding: margin
            rightPadding: margin
            topPadding: 0
            bottomPadding: 16
            columns: layout.columns
            spacing: layout.columnSpacing
            // RemoteGrid spaces rows as it spaces columns; the rows' own spacing is taken into their extent.
            extent: layout.rowHeight + layout.rowSpacing - layout.columnSpacing
            tileHeight: layout.rowHeight
        }
    }

    Component {
        id: televisionGrid
        CatalogGrid {
            objectName: "catalog-grid"
            readonly property var metrics: HomeMetrics.televisionGrid(width)
            leftPadding: 18
            topPadding: 2
            rightPadding: 18
            bottomPadding: 18
            columns: metrics.columns
            spacing: 14
            // The tile's frame (inset and ring) takes 14 of the row: the cover and both text lines fit inside.
            extent: metrics.rowExtent
            tileHeight: metrics.rowExtent
        }
    }

    // The grid of tiles over the controller's list, with its footer and the endless scroll.
    component CatalogGrid: RemoteGrid {
        id: tiles
        property real tileHeight: extent
        model: column.controller.model
        keyRole: "key"

        Connections {
            target: column.controller
            function onScrollToTopRequested() { tiles.view.positionViewAtBeginning() }
        }
        Connections {
            target: tiles.view
            function onContentYChanged() {
                const view = tiles.view
                column.controller.catalogScrolled(view, view.contentHeight - (view.contentY - view.originY) - view.height,
                                                  view.height)
            }
            // Pulled down past the top: the library update, as "更新剧库" runs it.
            function onDragEnded() {
                if (!column.television && tiles.view.contentY - tiles.view.originY < -72)
                    column.controller.refreshCatalog()
            }
        }
        Component.onCompleted: if (!column.television) tiles.view.boundsBehavior = Flickable.DragOverBounds

        delegate: Component {
            DramaTile {
                id: tile
                required drama
                required badge
                objectName: drama.id
                width: tiles.itemWidth
                height: tiles.tileHeight
                repository: column.repository
                hasAction: true
                hasMenu: true
                hasLongPress: column.controller.downloads
                selection: column.controller.selecting ? column.controller.selection.ids.indexOf(drama.id) >= 0
                                                       : undefined
                actionButton: Component {
                    DramaActionButton {
                        drama: tile.drama
                        onClicked: column.actionsRequested(tile.drama)
                    }
                }
                onTapped: column.controller.selecting ? column.controller.selectDrama(tile.drama)
                                                      : column.playRequested(tile.drama)
                onMenuRequested: column.actionsRequested(tile.drama)
                onLongPressed: column.controller.selectDrama(tile.drama)
            }
        }

        footer: Component {
            Item {
                width: tiles.view.width
                height: footerContent.implicitHeight + 24 + column.theme.spacingLarge
                Item {
                    id: footerContent
                    y: 24
                    width: parent.width
                    implicitHeight: Math.max(spinner.visible ? spinner.implicitHeight : 0,
                                             moreButton.visible ? moreButton.implicitHeight : 0,
                                             moreRemote.visible ? moreRemote.implicitHeight : 0,
                                             allSeen.visible ? allSeen.implicitHeight : 0)
                    ProgressCircle {
                        id: spinner
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: column.controller.loadingMore
                    }
                    AppButton {
                        id: moreButton
                        objectName: "catalog-more"
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: !column.television && !column.controller.loadingMore && column.controller.hasMore
                        text: "加载更多"
                        glyph: Icons.arrowDownward
                        onClicked: column.controller.loadMore()
                    }
                    RemoteButton {
                        id: moreRemote
                        objectName: "catalog-more"
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: column.television && !column.controller.loadingMore && column.controller.hasMore
                        label: "加载更多"
                        glyph: Icons.arrowDownward
                        hasAction: visible
                        onActivated: column.controller.loadMore()
                    }
                    AppLabel {
                        id: allSeen
                        objectName: "catalog-all-seen"
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: !column.controller.loadingMore && !column.controller.hasMore
                        text: "已经看到这里的全部剧集"
                        font.pixelSize: 12
                        color: column.theme.onSurfaceVariant
                    }
                }
            }
        }
    }
}
