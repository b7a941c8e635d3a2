import QtQuick
import QtTest
import Kavelin.Ui

Item {
    id: root
    width: 600
    height: 400

    property int activated: -1
    property int footerPresses: 0

    function keysOf(count) {
        const keys = []
        for (let i = 0; i < count; ++i)
            keys.push("k" + i)
        return keys
    }

    ThemedLayout {
        anchors.fill: parent
        television: true
        theme: AppTheme.televisionTheme(AppTheme.dark)

        RemoteGrid {
            id: grid
            anchors.fill: parent
            keys: root.keysOf(40)
            columns: 4
            extent: 90
            spacing: 10
            topPadding: 8
            bottomPadding: 8
            delegate: RemoteTarget {
                required property int index
                objectName: "cell-" + index
                width: grid.itemWidth
                height: grid.extent
                hasAction: true
                onActivated: root.activated = index
                Text { text: index; color: "white" }
            }
            footer: Item {
                width: grid.width
                height: 60
                RemoteButton {
                    id: more
                    objectName: "footer"
                    label: "更多"
                    hasAction: true
                    onActivated: root.footerPresses++
                }
            }
        }
    }

    TestCase {
        name: "RemoteGrid"
        when: windowShown

        function cell(i) { return grid.view.itemAtIndex(i) }

        function init() {
            grid.keys = root.keysOf(40)
            grid.view.contentY = grid.view.originY - grid.view.topMargin
            root.activated = -1
            grid.focusIndex(0)
            tryVerify(() => cell(0) !== null && cell(0).activeFocus)
        }

        function test_arrowsMoveByRowsAndColumnsAndReturnActivates() {
            keyClick(Qt.Key_Right)
            verify(cell(1).activeFocus)
            keyClick(Qt.Key_Down)
            verify(cell(5).activeFocus)
            compare(grid.focusedKey, "k5")
            keyClick(Qt.Key_Left)
            keyClick(Qt.Key_Left)
            verify(cell(4).activeFocus, "left from the first column passes the key on and keeps the focus")
            keyClick(Qt.Key_Return)
            compare(root.activated, 4)
            keyClick(Qt.Key_Enter)
            compare(root.activated, 4)
            keyClick(Qt.Key_Up)
            verify(cell(0).activeFocus)
        }

        function test_rightStopsAtTheRowEnd() {
            for (let i = 0; i < 5; ++i)
                keyClick(Qt.Key_Right)
            verify(cell(3).activeFocus)
        }

        function test_activationIgnoresRepeats() {
            keyPress(Qt.Key_Return)
            keyPress(Qt.Key_Return, Qt.NoModifier, -1) // held: auto-repeat
            keyRelease(Qt.Key_Return)
            compare(root.activated, 0)
        }

        function test_focusFarBelowJumpsAndFocusesAfterTheFrame() {
            grid.focusIndex(37)
            compare(grid.view.contentY > 0, true)
            tryVerify(() => cell(37) !== null && cell(37).activeFocus)
            // The row sits inside the viewport.
            const top = cell(37).mapToItem(grid.view, 0, 0).y
            verify(top >= 0 && top + grid.extent <= grid.view.height + 0.5, "row at " + top)
            // Down from the last row hands the key on; the last item stays focused.
            keyClick(Qt.Key_Down)
            verify(cell(37).activeFocus)
        }

        function test_focusRevealsBackwardToo() {
            grid.focusIndex(20)
            tryVerify(() => cell(20) !== null && cell(20).activeFocus)
            keyClick(Qt.Key_Up)
            keyClick(Qt.Key_Up)
            keyClick(Qt.Key_Up)
            verify(cell(8).activeFocus)
            tryVerify(() => cell(8).mapToItem(grid.view, 0, 0).y >= -0.5)
        }

        function test_removedFocusedItemHandsTheFocusToItsPlace() {
            keyClick(Qt.Key_Right)
            keyClick(Qt.Key_Down)
            verify(cell(5).activeFocus)
            const keys = root.keysOf(40)
            keys.splice(5, 1)
            grid.keys = keys
            tryVerify(() => cell(5) !== null && cell(5).activeFocus)
            compare(grid.focusedKey, "k6")
        }

        function test_shorterListFocusesTheLastItem() {
            grid.focusIndex(9)
            tryVerify(() => cell(9).activeFocus)
            grid.keys = root.keysOf(3)
            tryVerify(() => cell(2) !== null && cell(2).activeFocus)
        }

        function test_keysPassWhileTheFooterHasTheFocus() {
            grid.focusIndex(39)
            tryVerify(() => cell(39) !== null && cell(39).activeFocus)
            // Leave the grid downward with the window-wide directional move.
            verify(RemoteFocus.moveFocus(grid, Qt.Key_Down))
            const footer = findChild(grid.view, "footer")
            verify(footer.activeFocus)
            keyClick(Qt.Key_Up) // the grid passes it on untouched
            verify(footer.activeFocus)
            keyClick(Qt.Key_Return)
            compare(root.footerPresses, 1)
        }
    }
}
