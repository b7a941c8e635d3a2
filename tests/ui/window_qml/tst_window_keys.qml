import QtQuick
import QtQuick.Controls
import QtTest
import Kavelin.Ui

// The window-wide key table over a page stack, a dialog and a menu, as the root installs it.
Item {
    id: root
    width: 800
    height: 600

    property int pagePresses: 0
    property int dialogPresses: 0
    property int menuTriggers: 0
    property int backRequests: 0
    property int switchClicks: 0
    property var choices: []
    property int slides: 0

    WindowKeys {
        id: keys
        window: root.Window.window
        pages: stack
        television: true
    }

    ThemedLayout {
        id: layout
        anchors.fill: parent
        television: keys.television
        theme: AppTheme.televisionTheme(AppTheme.dark)

        StackView {
            id: stack
            anchors.fill: parent
            focus: true
            initialItem: Item {
                Column {
                    spacing: 12
                    AppButton { id: pageButton; text: "确定"; onClicked: root.pagePresses++ }
                    Switch { id: pageSwitch; text: "自动导出"; onClicked: root.switchClicks++ }
                    CheckBox { id: pageCheck; text: "导出海报"; onClicked: root.switchClicks++ }
                    Row {
                        spacing: 12
                        RemoteButton { id: play; label: "播放"; hasAction: true }
                        RemoteButton { id: follow; label: "追剧"; hasAction: true }
                    }
                    RemoteGrid {
                        id: grid
                        width: 360
                        height: 200
                        columns: 3
                        extent: 80
                        spacing: 10
                        model: ["a", "b", "c", "d", "e"]
                        delegate: RemoteTarget {
                            required property int index
                            width: grid.itemWidth
                            height: grid.extent
                            hasAction: true
                        }
                    }
                    AppButton { id: below; text: "更多" }
                }
                // Value controls, apart from the others.
                Column {
                    x: 440
                    spacing: 12
                    AppButton { id: aboveChoice; text: "上" }
                    AppComboBox {
                        id: choice
                        width: 240
                        model: ["自动", "1080P", "720P"]
                        onActivated: (index) => root.choices.push(index)
                    }
                    Row {
                        spacing: 12
                        AppSlider {
                            id: slider
                            width: 240
                            from: 0
                            to: 100
                            stepSize: 10
                            onMoved: root.slides++
                        }
                        AppButton { id: besideSlider; text: "右" }
                    }
                }
            }
        }

        Dialog {
            id: dialog
            // Centred over the window, still declared here.
            parent: Overlay.overlay
            AppButton { id: dialogButton; text: "确定"; focus: true; onClicked: root.dialogPresses++ }
        }

        Dialog {
            id: stubborn
            closePolicy: Popup.NoAutoClose
            AppButton { text: "确定"; focus: true }
        }

        Menu {
            id: menu
            MenuItem { id: menuItem; text: "删除"; onTriggered: root.menuTriggers++ }
        }
    }

    Component {
        id: plainPage
        Item { AppButton { text: "返回"; focus: true } }
    }

    Component {
        id: refusingPage
        Item {
            property bool handlesBack: true
            signal backRequested()
            onBackRequested: root.backRequests++
        }
    }

    TestCase {
        name: "WindowKeys"
        when: windowShown

        function init() {
            root.pagePresses = 0
            root.dialogPresses = 0
            root.menuTriggers = 0
            root.backRequests = 0
            root.switchClicks = 0
            root.choices = []
            root.slides = 0
            choice.currentIndex = 0
            slider.value = 50
            keys.television = true
            stack.pop(null, StackView.Immediate)
        }

        function cleanup() {
            for (const popup of [dialog, stubborn, menu, choice.popup])
                popup.close()
            tryVerify(() => !dialog.visible && !stubborn.visible && !menu.visible && !choice.popup.visible)
        }

        function openAndFocus(popup, item) {
            popup.open()
            tryCompare(popup, "opened", true)
            item.forceActiveFocus()
            verify(item.activeFocus)
        }

        function test_activationPressesTheFocusedButton_data() {
            const rows = []
            for (const key of [Qt.Key_Return, Qt.Key_Enter, Qt.Key_Select]) {
                const name = key === Qt.Key_Return ? "return" : key === Qt.Key_Enter ? "enter" : "select"
                rows.push({ tag: name + " in a page", key: key, place: "page" })
                rows.push({ tag: name + " in a dialog", key: key, place: "dialog" })
                rows.push({ tag: name + " in a menu", key: key, place: "menu" })
            }
            return rows
        }

        function test_activationPressesTheFocusedButton(data) {
            if (data.place === "page")
                pageButton.forceActiveFocus()
            else if (data.place === "dialog")
                openAndFocus(dialog, dialogButton)
            else
                openAndFocus(menu, menuItem)
            keyClick(data.key)
            compare(root.pagePresses, data.place === "page" ? 1 : 0)
            compare(root.dialogPresses, data.place === "dialog" ? 1 : 0)
            compare(root.menuTriggers, data.place === "menu" ? 1 : 0)
            if (data.place === "menu")
                tryCompare(menu, "visible", false)
        }

        function test_selectTogglesLikeAPressOfItsOwn_data() {
            return [{ tag: "switch", control: pageSwitch }, { tag: "check box", control: pageCheck }]
        }

        function test_selectTogglesLikeAPressOfItsOwn(data) {
            data.control.checked = false
            data.control.forceActiveFocus()
            keyClick(Qt.Key_Select)
            verify(data.control.checked)
            compare(root.switchClicks, 1)
            keyClick(Qt.Key_Return)
            verify(!data.control.checked)
            compare(root.switchClicks, 2)
        }

        function test_repeatsActivateNothing() {
            pageButton.forceActiveFocus()
            keySender.press(Qt.Key_Return, false)
            keySender.press(Qt.Key_Return, true)
            keySender.press(Qt.Key_Select, true)
            keySender.release(Qt.Key_Return)
            compare(root.pagePresses, 1)
        }

        function test_backClosesThePopupThenLeavesThePage() {
            stack.push(plainPage, {}, StackView.Immediate)
            compare(stack.depth, 2)
            openAndFocus(dialog, dialogButton)
            keyClick(Qt.Key_Back)
            tryCompare(dialog, "visible", false)
            compare(stack.depth, 2)
            keyClick(Qt.Key_Back)
            tryCompare(stack, "depth", 1)
            // The first page stays.
            keyClick(Qt.Key_Back)
            compare(stack.depth, 1)
        }

        function test_backRepeatsToo() {
            stack.push(plainPage, {}, StackView.Immediate)
            stack.push(plainPage, {}, StackView.Immediate)
            keySender.press(Qt.Key_Back, false)
            keySender.press(Qt.Key_Back, true)
            keySender.release(Qt.Key_Back)
            tryCompare(stack, "depth", 1)
        }

        function test_aPageThatHandlesBackIsAskedInstead() {
            stack.push(refusingPage, {}, StackView.Immediate)
            keyClick(Qt.Key_Back)
            compare(root.backRequests, 1)
            compare(stack.depth, 2)
        }

        function test_aPopupThatWillNotCloseKeepsThePage() {
            stack.push(plainPage, {}, StackView.Immediate)
            stubborn.open()
            tryCompare(stubborn, "opened", true)
            keyClick(Qt.Key_Back)
            keyClick(Qt.Key_Escape)
            verify(stubborn.visible)
            compare(stack.depth, 2)
        }

        function test_arrowsNobodyTookMoveTheFocus() {
            grid.focusIndex(4)
            tryVerify(() => grid.view.itemAtIndex(4).activeFocus)
            // The grid passes Down on from its last row; the button below takes the focus.
            keyClick(Qt.Key_Down)
            verify(below.activeFocus)
            play.forceActiveFocus()
            keyClick(Qt.Key_Right)
            verify(follow.activeFocus)
        }

        function test_arrowsStayPutOutsideTelevisionMode() {
            keys.television = false
            play.forceActiveFocus()
            keyClick(Qt.Key_Right)
            verify(play.activeFocus)
        }

        // A closed list leaves up and down to the focus and never takes a value from them; select opens it, the
        // arrows move through it, back closes it unchanged, and only a select there chooses.
        function test_aChoiceListTakesAValueOnlyWhenChosen() {
            choice.forceActiveFocus()
            keyClick(Qt.Key_Down)
            verify(slider.activeFocus)
            keyClick(Qt.Key_Up)
            verify(choice.activeFocus)
            keyClick(Qt.Key_Up)
            verify(aboveChoice.activeFocus)
            compare(choice.currentIndex, 0)
            compare(root.choices, [])

            choice.forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryCompare(choice.popup, "opened", true)
            compare(choice.currentIndex, 0)
            keyClick(Qt.Key_Down)
            compare(choice.highlightedIndex, 1)
            compare(choice.currentIndex, 0)
            keyClick(Qt.Key_Back)
            tryCompare(choice.popup, "visible", false)
            compare(choice.currentIndex, 0)
            compare(root.choices, [])
            verify(choice.activeFocus)

            keyClick(Qt.Key_Select)
            tryCompare(choice.popup, "opened", true)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Return)
            tryCompare(choice.popup, "visible", false)
            compare(choice.currentIndex, 2)
            compare(root.choices, [2])
        }

        // Left and right pass a slider by until select starts adjusting it; select or back ends that.
        function test_aSliderMovesOnlyWhileAdjusting() {
            slider.forceActiveFocus()
            keyClick(Qt.Key_Right)
            verify(besideSlider.activeFocus)
            compare(slider.value, 50)
            keyClick(Qt.Key_Left)
            verify(slider.activeFocus)
            compare(slider.value, 50)
            keyClick(Qt.Key_Return)
            verify(slider.adjusting)
            keyClick(Qt.Key_Right)
            keyClick(Qt.Key_Right)
            compare(slider.value, 70)
            compare(root.slides, 2)
            verify(slider.activeFocus)
            keyClick(Qt.Key_Back)
            verify(!slider.adjusting)
            compare(stack.depth, 1)
            keyClick(Qt.Key_Right)
            compare(slider.value, 70)
            verify(besideSlider.activeFocus)
        }

        function test_arrowsStayInsideTheOpenDialog() {
            openAndFocus(dialog, dialogButton)
            keyClick(Qt.Key_Up)
            keyClick(Qt.Key_Left)
            verify(dialogButton.activeFocus)
        }
    }
}
