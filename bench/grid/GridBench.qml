import QtQuick
import Kavelin.Ui

// The grid the benchmark scrolls: 5,000 drama tiles in a remote-control grid, or plain rectangles in a plain
// grid view of the same geometry as the baseline. The bench also builds delegates on their own, on `stage`.
Rectangle {
    id: bench

    property bool tiles: true
    property var model
    property AppRepository repository
    readonly property Flickable view: tiles ? grid.view : plain
    readonly property var layout: Widgets.dramaGridDelegate(width - 32, false)
    readonly property Component delegate: tiles ? tileDelegate : plainDelegate
    readonly property Item stageItem: stage

    width: 1280
    height: 800
    color: AppTheme.light.pageBackground

    Component {
        id: tileDelegate
        DramaTile {
            required drama
            width: bench.layout.cellWidth
            height: bench.layout.rowHeight
            repository: bench.repository
            hasAction: true
        }
    }

    Component {
        id: plainDelegate
        Rectangle {
            required property int index
            width: bench.layout.cellWidth
            height: bench.layout.rowHeight
            radius: 14
            color: Qt.hsla((index % 37) / 37, 0.5, 0.6, 1)
        }
    }

    ThemedLayout {
        anchors.fill: parent
        theme: AppTheme.light

        RemoteGrid {
            id: grid
            visible: bench.tiles
            anchors.fill: parent
            leftPadding: 16
            rightPadding: 16
            topPadding: 16
            bottomPadding: 16
            columns: bench.layout.columns
            spacing: bench.layout.columnSpacing
            extent: bench.layout.rowHeight
            model: bench.tiles ? bench.model : []
            keyRole: "dramaId"
            delegate: tileDelegate
        }

        GridView {
            id: plain
            visible: !bench.tiles
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.leftMargin: 16
            // Exactly the tile grid's columns.
            width: bench.layout.columns * cellWidth + 0.5
            topMargin: 16
            bottomMargin: 16
            cellWidth: bench.layout.cellWidth + bench.layout.columnSpacing
            cellHeight: bench.layout.rowHeight + bench.layout.columnSpacing
            model: bench.tiles ? 0 : bench.model
            delegate: plainDelegate
        }

        Item {
            id: stage
            anchors.fill: parent
            anchors.margins: 16
        }
    }
}
