import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.Ui
import Kavelin.Catalog

// One library tab: the watch history ("最近观看") or the follow list ("我的追剧") of the active user, with its
// search field, status filters, the continue card and the actions of each drama. Fills its parent.
Item {
    id: library
    objectName: history ? "saved-history" : "saved-favorites"

    property QtObject repository
    property QtObject store
    property bool history: true
    // The host handles downloads and the user may download: the actions offer "下载选集".
    property bool downloadable: false
    readonly property alias controller: controller
    readonly property bool television: AppLayout.television
    readonly property AppThemeData theme: AppLayout.theme
    readonly property real sideMargin: width >= 600 ? 24 : 16
    // The scroll position of each list key, kept while the view lives.
    property var positions: ({})

    // A tile was tapped, or the continue card or the "继续观看" action chose a drama.
    signal openRequested(var drama)
    signal continueRequested(var drama)
    signal downloadRequested(var drama)

    SavedLibraryController {
        id: controller
        repository: library.repository
        store: library.store
        history: library.history
        television: library.television
        onContinueRequested: (drama) => library.continueRequested(drama)
        onDownloadRequested: (drama) => library.downloadRequested(drama)
        onListKeyChanged: library.restorePosition()
    }

    function flickable() {
        return library.television ? (tvGrid.item ? tvGrid.item.view : null) : list
    }
    function restorePosition() {
        const view = flickable()
        if (!view)
            return
        const saved = library.positions[controller.listKey]
        Qt.callLater(() => { view.contentY = saved !== undefined ? saved : view.originY - view.topMargin })
    }
    function keepPosition() {
        const view = flickable()
        if (view)
            library.positions[controller.listKey] = view.contentY
    }

    component Tile: DramaTile {
        id: tile
        required property string dramaId
        required property var model
        objectName: "saved-" + dramaId
        drama: model.drama
        repository: library.repository
        subtitle: model.subtitle
        badge: model.badge
        hasAction: true
        hasMenu: true
        onTapped: library.openRequested(tile.drama)
        onMenuRequested: controller.actions(tile.dramaId, library.downloadable)
        actionButton: Component {
            DramaActionButton {
                drama: tile.drama
                onClicked: controller.actions(tile.dramaId, library.downloadable)
            }
        }
    }

    // The title row, the search field, the filter chips and the continue card.
    component HeaderBlock: ColumnLayout {
        spacing: library.theme.spacingMedium

        RowLayout {
            Layout.fillWidth: true
            AppText {
                objectName: "saved-header"
                Layout.fillWidth: true
                text: controller.header
                font.pixelSize: library.theme.fontSizeTitle
                font.weight: Font.DemiBold
                color: library.theme.onSurface
            }
            AppIconButton {
                objectName: "clear-history"
                visible: controller.canClear
                glyph: Icons.historyOff
                Accessible.name: "清空观看记录"
                ToolTip.text: "清空观看记录"
                ToolTip.visible: hovered
                onClicked: controller.clearHistory()
            }
        }

        AppTextField {
            id: search
            objectName: library.history ? "history-search" : "favorites-search"
            Layout.fillWidth: true
            placeholderText: controller.searchHint
            leftPadding: 44
            rightPadding: clearSearch.visible ? 48 : 16
            text: controller.query
            onTextEdited: controller.query = text

            AppIcon {
                anchors.left: parent.left
                anchors.leftMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                glyph: Icons.search
                size: 22
                color: library.theme.onSurfaceVariant
            }
            AppIconButton {
                id: clearSearch
                objectName: "clear-search"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: search.text.length > 0
                glyph: Icons.close
                Accessible.name: "清空搜索"
                ToolTip.text: "清空搜索"
                ToolTip.visible: hovered
                onClicked: controller.query = ""
            }
        }

        ListView {
            objectName: "follow-filters"
            visible: !library.history
            Layout.fillWidth: true
            Layout.preferredHeight: library.television ? 52 : 40
            orientation: ListView.Horizontal
            spacing: library.theme.spacingSmall
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: controller.filters
            delegate: CatalogChip {
                required property var modelData
                objectName: "follow-filter-" + modelData.value
                anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                label: modelData.label
                checkMark: true
                selected: controller.filter === modelData.value
                onActivated: controller.filter = modelData.value
            }
        }

        RemoteTarget {
            id: continueCard
            objectName: "continue-watching"
            Layout.fillWidth: true
            Layout.preferredHeight: 64 + topPadding + bottomPadding
            visible: controller.hasContinue
            hasAction: true
            remote: library.television
            inset: library.television ? 4 : 0
            borderWidth: library.television ? 3 : 0
            radius: library.theme.radiusMedium
            semanticLabel: controller.continueTitle
            onActivated: library.continueRequested(controller.continueDrama)

            // Fills the card: a layout keeps the height its children ask for, which would leave them at its top.
            RowLayout {
                anchors.fill: parent
                spacing: library.theme.spacingMedium
                AppIcon {
                    Layout.leftMargin: library.theme.spacingMedium
                    glyph: Icons.playCircle
                    size: 32
                    color: library.theme.primary
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    AppText {
                        objectName: "continue-title"
                        Layout.fillWidth: true
                        text: controller.continueTitle
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: library.theme.fontSizeBody
                        font.weight: Font.DemiBold
                        color: library.theme.onSurface
                    }
                    AppText {
                        Layout.fillWidth: true
                        text: controller.continueLine
                        elide: Text.ElideRight
                        font.pixelSize: library.theme.fontSizeSmall
                        color: library.theme.onSurfaceVariant
                    }
                }
                AppIcon {
                    Layout.rightMargin: library.theme.spacingMedium
                    glyph: Icons.next
                    size: 24
                    color: library.theme.onSurfaceVariant
                }
            }
            Rectangle {
                z: -1
                anchors.fill: parent
                radius: continueCard.radius
                color: library.theme.surfaceContainer
            }
        }
    }

    component EmptyPanel: StatusPanel {
        objectName: "saved-empty"
        title: controller.emptyTitle
        message: controller.emptyMessage
        icon: library.history ? Icons.history : Icons.bookmark
    }

    // Standard mode: one list, the header block scrolling with the tiles.
    GridView {
        id: list
        objectName: controller.listKey
        visible: !library.television
        anchors.fill: parent
        readonly property var layout: Widgets.dramaGridDelegate(width - 2 * library.sideMargin, false)
        leftMargin: library.sideMargin
        rightMargin: library.sideMargin - layout.columnSpacing
        bottomMargin: 20
        cellWidth: layout.cellWidth + layout.columnSpacing
        cellHeight: layout.rowHeight + layout.rowSpacing
        boundsBehavior: Flickable.DragOverBounds
        clip: true
        model: library.television ? null : controller.model
        ScrollBar.vertical: ScrollBar {}
        onMovementEnded: library.keepPosition()

        header: Item {
            width: list.width - 2 * library.sideMargin
            implicitHeight: block.item ? block.item.implicitHeight + library.theme.spacingLarge + library.theme.spacingMedium : 0
            // Built only where it shows: television mode has a header block of its own.
            Loader {
                id: block
                active: !library.television
                y: library.theme.spacingLarge
                width: parent.width
                sourceComponent: HeaderBlock {}
            }
        }
        footer: Item {
            width: list.width - 2 * library.sideMargin
            height: controller.empty ? Math.max(280, list.height - (list.headerItem ? list.headerItem.height : 0)) : 0
            Loader {
                anchors.fill: parent
                active: controller.empty && !library.television
                sourceComponent: EmptyPanel {}
            }
        }
        delegate: Item {
            required property string dramaId
            required property var model
            width: list.cellWidth
            height: list.cellHeight
            Tile {
                dramaId: parent.dramaId
                model: parent.model
                width: list.layout.cellWidth
                height: list.layout.rowHeight
            }
        }
    }

    // Television mode: the header block scrolls by itself in at most half the height, the grid below it.
    ColumnLayout {
        visible: library.television
        anchors.fill: parent
        spacing: 0

        Flickable {
            id: headerArea
            visible: library.television
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(tvHeader.implicitHeight + 2 * 18, library.height / 2)
            contentHeight: tvHeader.implicitHeight + 2 * 18
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Loader {
                id: tvHeader
                active: library.television
                x: 18
                y: 18
                width: headerArea.width - 36
                sourceComponent: HeaderBlock {}
            }
        }

        Loader {
            id: tvGrid
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: library.television && !controller.empty
            readonly property int columns: controller.televisionColumns(library.width)
            readonly property real tileWidth: controller.televisionTileWidth(library.width)
            sourceComponent: RemoteGrid {
                objectName: controller.listKey
                model: controller.model
                keyRole: "dramaId"
                columns: tvGrid.columns
                spacing: 14
                leftPadding: 18
                topPadding: 18
                rightPadding: 18
                bottomPadding: 18
                extent: Widgets.tileExtent(tvGrid.tileWidth, true) + 14
                initialIndex: 0
                autofocus: false
                delegate: Tile {
                    width: tvGrid.tileWidth
                    height: Widgets.tileExtent(tvGrid.tileWidth, true)
                }
            }
        }
        EmptyPanel {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: library.television && controller.empty
        }
    }
}
