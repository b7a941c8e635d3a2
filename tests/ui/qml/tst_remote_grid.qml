import QtQuick
import QtTest
import Kavelin.Ui

Item {
    id: root
    width: 600
    height: 400

    property int activated: -1
    property int activations: 0
    property int footerPresses: 0
    readonly property string focusedNameNow: Window.activeFocusItem ? Window.activeFocusItem.objectName : ""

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
            model: root.keysOf(40)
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
                onActivated: {
                    root.activated = index
                    root.activations++
                }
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

    ListModel {
        id: episodes
    }

    Item {
        id: listHost
        visible: false
        anchors.fill: parent

        ThemedLayout {
            anchors.fill: parent
            television: true
            theme: AppTheme.televisionTheme(AppTheme.dark)

            RemoteGrid {
                id: listGrid
                anchors.fill: parent
                model: episodes
                keyRole: "key"
                columns: 4
                extent: 90
                spacing: 10
                delegate: RemoteTarget {
                    required property int index
                    required property string key
                    objectName: key
                    width: listGrid.itemWidth
                    height: listGrid.extent
                    hasAction: true
                }
            }
        }
    }

    TestCase {
        name: "RemoteGrid"
        when: windowShown

        function cell(i) { return grid.view.itemAtIndex(i) }

        function init() {
            grid.reuseItems = false
            grid.model = root.keysOf(40)
            grid.view.contentY = grid.view.originY - grid.view.topMargin
            root.activated = -1
            root.activations = 0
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
            keySender.press(Qt.Key_Return, false)
            keySender.press(Qt.Key_Return, true) // held: auto-repeat
            keySender.press(Qt.Key_Return, true)
            keySender.release(Qt.Key_Return)
            compare(root.activated, 0)
            compare(root.activations, 1)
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
            grid.model = keys
            tryVerify(() => cell(5) !== null && cell(5).activeFocus)
            compare(grid.focusedKey, "k6")
        }

        function test_shorterListFocusesTheLastItem() {
            grid.focusIndex(9)
            tryVerify(() => cell(9).activeFocus)
            grid.model = root.keysOf(3)
            tryVerify(() => cell(2) !== null && cell(2).activeFocus)
        }

        function test_aNewArrayOfTheSameKeysKeepsTheFocus() {
            grid.focusIndex(6)
            tryVerify(() => cell(6).activeFocus)
            // Every delegate is built anew for a new array; the item of the same key gets the focus back.
            grid.model = root.keysOf(40)
            tryVerify(() => cell(6) !== null && cell(6).activeFocus)
            compare(grid.focusedKey, "k6")
        }

        function test_focusedItemScrolledAwayTakesTheFocusBack_data() {
            return [ { tag: "built anew", reuse: false }, { tag: "reused", reuse: true } ]
        }

        function test_focusedItemScrolledAwayTakesTheFocusBack(data) {
            grid.reuseItems = data.reuse
            grid.model = root.keysOf(400)
            grid.focusIndex(1)
            tryVerify(() => cell(1) !== null && cell(1).activeFocus)
            waitForItemPolished(grid.view)
            // A jump of many screens: the view lets every row go before it builds the new ones, and a reused
            // item would carry the focus to a key that never had it.
            grid.view.contentY = 8000
            tryVerify(() => cell(1) !== null && cell(1).activeFocus)
            verify(grid.view.contentY < 1000, "the view went back to the focused row")
            compare(grid.focusedKey, "k1")
            compare(root.focusedNameNow, "cell-1")
            for (let i = 0; i < 400; ++i) {
                const other = cell(i)
                if (i !== 1 && other !== null)
                    verify(!other.activeFocus && !other.focus, "cell " + i + " holds a focus it was never given")
            }
            keyClick(Qt.Key_Right)
            compare(root.focusedNameNow, "cell-2")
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

    // A list model changes row by row; the grid reads the keys from its key role and hears of a removal before
    // the view does.
    TestCase {
        name: "RemoteGridListModel"
        when: windowShown

        function focusedName() { return root.Window.activeFocusItem ? root.Window.activeFocusItem.objectName : "" }
        // The view applies row changes when it next lays out.
        function laidOut(index, key) {
            tryVerify(() => listGrid.view.itemAtIndex(index) !== null
                            && listGrid.view.itemAtIndex(index).objectName === key)
        }

        function initTestCase() {
            listHost.visible = true
        }

        function init() {
            episodes.clear()
            for (let i = 0; i < 12; ++i)
                episodes.append({ key: "e" + i })
            waitForItemPolished(listGrid.view)
            listGrid.focusIndex(5)
            tryVerify(() => listGrid.view.itemAtIndex(5).activeFocus)
            compare(focusedName(), "e5")
        }

        function test_keysFollowTheRows() {
            compare(listGrid.focusedKey, "e5")
            episodes.insert(0, { key: "new" })
            laidOut(6, "e5")
            keyClick(Qt.Key_Right)
            compare(focusedName(), "e6")
            episodes.move(0, 12, 1)
            laidOut(6, "e6")
            keyClick(Qt.Key_Left)
            compare(focusedName(), "e5")
        }

        function test_removingTheFocusedRowHandsTheFocusToItsPlace() {
            episodes.remove(5)
            tryCompare(root, "focusedNameNow", "e6")
            compare(listGrid.focusedKey, "e6")
        }

        function test_removingAnotherRowKeepsTheFocus() {
            episodes.remove(0, 2)
            laidOut(3, "e5")
            compare(focusedName(), "e5")
            keyClick(Qt.Key_Left)
            compare(focusedName(), "e4")
        }
    }
}
