import QtQuick
import QtQuick.Controls
import QtTest
import Kavelin.Ui

// The root's dialog host answering real Dialogs requests, by pointer, keys and the remote.
Item {
    id: root
    width: 900
    height: 700

    WindowKeys {
        window: root.Window.window
        television: layout.television
    }

    ThemedLayout {
        id: layout
        anchors.fill: parent
        theme: television ? AppTheme.televisionTheme(AppTheme.light) : AppTheme.light

        AppButton {
            id: pageButton
            text: "页面"
            focus: true
        }

        AppButton {
            id: otherButton
            x: 200
            text: "别处"
        }

        StackView {
            id: pages
            y: 100
            width: 400
            height: 300
            initialItem: FocusScope {
                property alias button: firstPageButton
                AppButton { id: firstPageButton; text: "第一页"; focus: true }
            }
        }

        Component {
            id: nextPage
            FocusScope {
                AppButton { objectName: "nextPageButton"; text: "第二页"; focus: true }
            }
        }

        DialogHost {
            id: host
        }
    }

    TestCase {
        name: "DialogHost"
        when: windowShown

        readonly property var rows: [
            { key: "hd", label: "高清", detail: "720P · 约 300 MB", icon: "hd", ticked: false },
            { key: "fhd", label: "超清", detail: "1080P · 约 600 MB", icon: "", ticked: true },
            { key: "sd", label: "标清", detail: "", icon: "", ticked: false }
        ]

        function init() {
            layout.television = false
            dialogAsker.reset()
            pageButton.forceActiveFocus()
        }

        // Nothing is left asked for the next test.
        function cleanup() {
            if (Dialogs.kind !== "")
                Dialogs.dismiss(Dialogs.request)
            tryCompare(host, "visible", false)
        }

        function item(name) {
            const found = findChild(host.contentItem, name)
            verify(found, name)
            return found
        }

        function waitOpened() {
            tryCompare(host, "opened", true)
            // The first focus follows on the next turn.
            wait(0)
        }

        function answered(count) {
            tryCompare(dialogAsker.answers, "length", count)
            return dialogAsker.answers[count - 1]
        }

        function clickOn(target) {
            mouseClick(target, target.width / 2, target.height / 2)
        }

        function test_confirmationNamesItsNoButton() {
            dialogAsker.confirm("删除所选视频？", "共 3 项", "确认删除", "no", "保留")
            waitOpened()
            compare(item("dialogNo").text, "保留")
            compare(item("dialogYes").text, "确认删除")
            clickOn(item("dialogNo"))
            compare(answered(1), false)
        }

        function test_confirmationAnswersYesOnlyOnItsYes_data() {
            return [
                { tag: "yes", close: "yes", answer: true },
                { tag: "取消", close: "no", answer: false },
                { tag: "escape", close: "escape", answer: false },
                { tag: "back", close: "back", answer: false },
                { tag: "press outside", close: "outside", answer: false }
            ]
        }

        function test_confirmationAnswersYesOnlyOnItsYes(data) {
            dialogAsker.confirm("删除下载", "确定删除《逆袭千金归来》的下载吗？", "删除", "")
            waitOpened()
            compare(item("dialogTitle").text, "删除下载")
            compare(item("dialogText").text, "确定删除《逆袭千金归来》的下载吗？")
            compare(item("dialogYes").text, "删除")
            compare(item("dialogNo").text, "取消")
            if (data.close === "yes")
                clickOn(item("dialogYes"))
            else if (data.close === "no")
                clickOn(item("dialogNo"))
            else if (data.close === "escape")
                keyClick(Qt.Key_Escape)
            else if (data.close === "back")
                keyClick(Qt.Key_Back)
            else
                mouseClick(root, 10, 10)
            compare(answered(1), data.answer)
            tryCompare(host, "visible", false)
            compare(Dialogs.kind, "")
            // The remote goes on from where it was.
            tryVerify(() => pageButton.activeFocus)
        }

        // The focus goes back where it was only when nothing took it while the dialog closed, and never to a page
        // the stack has left, even while that page still slides out.
        function test_focusReturnsOnlyWhereNothingElseTookIt_data() {
            return [
                { tag: "nothing took it", then: "" },
                { tag: "another item took it", then: "other" },
                { tag: "a page came over the asker's", then: "push" }
            ]
        }

        function test_focusReturnsOnlyWhereNothingElseTookIt(data) {
            const asker = data.then === "push" ? pages.currentItem.button : pageButton
            asker.forceActiveFocus()
            dialogAsker.confirm("删除下载", "", "删除", "")
            waitOpened()
            clickOn(item("dialogYes"))
            compare(answered(1), true)
            verify(host.visible)
            if (data.then === "other")
                otherButton.forceActiveFocus()
            else if (data.then === "push")
                pages.push(nextPage)
            tryCompare(host, "visible", false)
            if (data.then === "")
                verify(pageButton.activeFocus)
            else if (data.then === "other")
                verify(otherButton.activeFocus)
            else {
                verify(!asker.activeFocus)
                tryCompare(pages, "busy", false)
                pages.currentItem.forceActiveFocus()
                verify(findChild(pages.currentItem, "nextPageButton").activeFocus)
                pages.pop()
                tryCompare(pages, "busy", false)
            }
        }

        // The next request takes over the open dialog; closing it answers that one only.
        function test_aQueuedRequestFollowsInTheSameDialog() {
            dialogAsker.confirm("第一个", "", "好", "")
            dialogAsker.confirm("第二个", "", "好", "")
            waitOpened()
            clickOn(item("dialogYes"))
            compare(answered(1), true)
            compare(item("dialogTitle").text, "第二个")
            verify(host.visible)
            keyClick(Qt.Key_Escape)
            compare(answered(2), false)
            tryCompare(host, "visible", false)
        }

        function test_choiceGivesTheRowsKeyOrNothing_data() {
            return [
                { tag: "a row", pick: "hd", answer: "hd" },
                { tag: "escape", pick: "", answer: undefined }
            ]
        }

        function test_choiceGivesTheRowsKeyOrNothing(data) {
            dialogAsker.choose("下载画质：" + "一个很长的剧名".repeat(12),
                               rows, "画质越高，占用空间越大。", "")
            waitOpened()
            const title = item("dialogTitle")
            verify(title.truncated)
            compare(title.lineCount, 2)
            compare(item("dialogNote").text, "画质越高，占用空间越大。")
            const hd = item("choiceRow-hd")
            verify(findChild(item("choiceRow-fhd"), "tick").visible)
            verify(!findChild(hd, "tick").visible)
            compare(item("dialogNo").visible, false)
            if (data.pick.length > 0)
                clickOn(hd)
            else
                keyClick(Qt.Key_Escape)
            compare(answered(1), data.answer)
            tryCompare(host, "visible", false)
        }

        function test_textEntryKeepsARefusedTextOpen() {
            dialogAsker.enterText({ title: "登录 管理员", label: "密码", obscured: true, submitLabel: "登录" },
                                  "2468", "密码不正确")
            waitOpened()
            const field = item("dialogField")
            tryVerify(() => field.activeFocus)
            compare(field.echoMode, TextInput.Password)
            compare(field.passwordCharacter, "•")
            compare(field.label, "密码")
            compare(item("dialogYes").text, "登录")
            keyClick("1")
            keyClick("3")
            keyClick(Qt.Key_Return)
            compare(dialogAsker.checked, ["13"])
            const error = item("dialogError")
            compare(error.text, "密码不正确")
            verify(error.visible)
            verify(Qt.colorEqual(error.color, AppTheme.light.error))
            verify(host.visible)
            compare(dialogAsker.answers.length, 0)
            field.selectAll()
            keyClick("2"); keyClick("4"); keyClick("6"); keyClick("8")
            keyClick(Qt.Key_Enter)
            compare(answered(1), "2468")
            tryCompare(host, "visible", false)
            compare(Dialogs.error, "")
        }

        function test_digitsOnlyTakesNoLetters() {
            dialogAsker.enterText({ title: "设置 PIN", label: "PIN", digitsOnly: true, submitLabel: "保存" }, "", "")
            waitOpened()
            const field = item("dialogField")
            tryVerify(() => field.activeFocus)
            verify(field.inputMethodHints & Qt.ImhDigitsOnly)
            compare(field.echoMode, TextInput.Normal)
            keyClick("4"); keyClick("a"); keyClick("2")
            compare(field.text, "42")
            clickOn(item("dialogYes"))
            compare(answered(1), "42")
        }

        function test_customViewGivesItsOwnAnswer() {
            dialogAsker.showView(Qt.resolvedUrl("AnswerView.qml"), { amount: 21 })
            waitOpened()
            const view = item("answerView")
            compare(view.request, Dialogs.request)
            clickOn(view)
            compare(answered(1), 42)
            tryCompare(host, "visible", false)

            dialogAsker.showView(Qt.resolvedUrl("AnswerView.qml"), { amount: 1 })
            waitOpened()
            keyClick(Qt.Key_Escape)
            compare(answered(2), undefined)
        }

        // A reusable view outlives a choice shown in between and answers the request it is shown for.
        function test_reusableViewIsKeptAcrossOtherKinds() {
            dialogAsker.showView(Qt.resolvedUrl("ReusableAnswerView.qml"), { amount: 1 })
            waitOpened()
            const first = item("reusableAnswerView")
            keyClick(Qt.Key_Escape)
            compare(answered(1), undefined)
            tryCompare(host, "visible", false)

            dialogAsker.choose("下载画质", rows, "", "")
            waitOpened()
            verify(!first.visible)
            clickOn(item("choiceRow-sd"))
            compare(answered(2), "sd")
            tryCompare(host, "visible", false)

            dialogAsker.showView(Qt.resolvedUrl("ReusableAnswerView.qml"), { amount: 21 })
            waitOpened()
            const again = item("reusableAnswerView")
            verify(again === first)
            compare(again.request, Dialogs.request)
            clickOn(again)
            compare(answered(3), 42)
        }

        function test_televisionFocusStartsWhereTheAskerNamed_data() {
            return [
                { tag: "confirmation, default", kind: "confirm", focus: "", first: "dialogYes" },
                { tag: "confirmation, no", kind: "confirm", focus: "no", first: "dialogNo" },
                { tag: "choice, the ticked row", kind: "choice", focus: "", first: "choiceRow-fhd" },
                { tag: "choice, a named row", kind: "choice", focus: "sd", first: "choiceRow-sd" },
                { tag: "text entry", kind: "text", focus: "", first: "dialogField" }
            ]
        }

        function test_televisionFocusStartsWhereTheAskerNamed(data) {
            layout.television = true
            if (data.kind === "confirm")
                dialogAsker.confirm("退出登录", "", "退出", data.focus)
            else if (data.kind === "choice")
                dialogAsker.choose("下载画质", rows, "", data.focus)
            else
                dialogAsker.enterText({ title: "登录 管理员", label: "密码", obscured: true, submitLabel: "登录" },
                                      "", "")
            waitOpened()
            tryVerify(() => item(data.first).activeFocus)
        }

        function test_televisionArrowsMoveAndReturnPresses_data() {
            return [
                { tag: "from yes to 取消", kind: "confirm", arrow: Qt.Key_Left, answer: false },
                { tag: "yes stays yes", kind: "confirm", arrow: Qt.Key_Right, answer: true },
                { tag: "to the next row", kind: "choice", arrow: Qt.Key_Down, answer: "sd" },
                { tag: "to the row above", kind: "choice", arrow: Qt.Key_Up, answer: "hd" }
            ]
        }

        function test_televisionArrowsMoveAndReturnPresses(data) {
            layout.television = true
            if (data.kind === "confirm")
                dialogAsker.confirm("退出登录", "", "退出", "")
            else
                dialogAsker.choose("下载画质", rows, "", "")
            waitOpened()
            const first = item(data.kind === "confirm" ? "dialogYes" : "choiceRow-fhd")
            tryVerify(() => first.activeFocus)
            keyClick(data.arrow)
            keyClick(Qt.Key_Return)
            compare(answered(1), data.answer)
            tryCompare(host, "visible", false)
        }

        // So that a remote user sees where the focus is.
        function test_televisionFocusIsMarked() {
            layout.television = true
            dialogAsker.confirm("退出登录", "", "退出", "")
            waitOpened()
            const yes = item("dialogYes")
            tryVerify(() => yes.activeFocus)
            compare(findChild(yes, "focusFrame").border.width, AppTheme.televisionTheme(AppTheme.light).focusBorderWidth)
            verify(findChild(item("dialogNo"), "focusFrame").border.width === 0)
        }
    }
}
