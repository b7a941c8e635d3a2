import QtQuick
import Kavelin.Ui

// A lazily built grid that moves the focus by rows and columns with the arrow keys and can focus an item that
// is not built yet. `model` is a list model or an array; each item's stable key is its `keyRole` (a role of the
// list model, a property of an array entry) or, without one, the array entry itself. Delegates are RemoteTargets
// (or FocusScopes around one) sized itemWidth x extent; the grid itself never takes the focus.
Item {
    id: root

    property var model: []
    property string keyRole: ""
    property int columns: 1
    property real extent: 100
    property real spacing: 0
    property real leftPadding: 0
    property real topPadding: 0
    property real rightPadding: 0
    property real bottomPadding: 0
    // How far past the viewport rows stay built, beyond the row that is always kept; they are built after the
    // first frame.
    property real cacheExtent: 0
    property int initialIndex: 0
    property bool autofocus: false
    property Component delegate
    // Delegates that are a pure function of their index can be reused instead of built for every row that
    // comes into view: a jump or a flick through thousands of tiles then rebinds them.
    property bool reuseItems: false
    property alias footer: grid.footer
    // The scroll area, for owners that drive or observe the scrolling.
    readonly property alias view: grid
    readonly property real itemWidth: Math.max(0, (width - leftPadding - rightPadding - (columns - 1) * spacing) / columns)
    readonly property string focusedKey: controller.focusedKey

    function focusIndex(index) { controller.focusIndex(index) }

    RemoteGridController {
        id: controller
        view: grid
        focusHolder: root
        model: root.model
        keyRole: root.keyRole
        columns: root.columns
        extent: root.extent
        spacing: root.spacing
        topPadding: root.topPadding
    }

    GridView {
        id: grid
        anchors.fill: parent
        anchors.leftMargin: root.leftPadding
        // One spacing hangs past the right edge so that every cell, the last column's too, ends in a gap;
        // the extra half pixel keeps float rounding from dropping a column.
        anchors.rightMargin: root.rightPadding - root.spacing - 0.5
        topMargin: root.topPadding
        bottomMargin: Math.max(0, root.bottomPadding - root.spacing)
        cellWidth: root.itemWidth + root.spacing
        cellHeight: root.extent + root.spacing
        // Through the controller: the keys have followed a new model before the view sees it.
        model: controller.model
        delegate: root.delegate
        keyNavigationEnabled: false
        // No current item: the view would hand the focus to it whenever rows come or go before it.
        currentIndex: -1
        activeFocusOnTab: false
        boundsBehavior: Flickable.StopAtBounds
        cacheBuffer: Math.max(0, root.extent + root.spacing + root.cacheExtent)
        reuseItems: root.reuseItems
    }

    Keys.onPressed: (event) => { event.accepted = controller.handleKey(event.key) }

    Component.onCompleted: controller.start(root.autofocus, root.initialIndex)
}
