import QtCore
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtTest
import Kavelin.Ui

// The root's file dialog host answering real FileDialogs requests with Qt Quick's dialogs, inside a dark layout
// as the root puts it: the dialogs speak Chinese, name their buttons for what they do, filter by the extensions
// asked for and follow the theme.
Item {
    id: root
    width: 900
    height: 700

    ThemedLayout {
        anchors.fill: parent
        theme: AppTheme.dark

        FileDialogHost {
            id: host
        }
    }

    TestCase {
        name: "FileDialogHost"
        when: windowShown

        readonly property url home: StandardPaths.writableLocation(StandardPaths.HomeLocation)
        // The open dialog takes only a file that exists.
        readonly property string thisFile: Qt.resolvedUrl("tst_file_dialog_host.qml").toString().replace("file://", "")

        function init() {
            dialogAsker.reset()
        }

        function cleanup() {
            if (FileDialogs.kind !== "")
                FileDialogs.cancel(FileDialogs.request)
        }

        function shownDialog(name) {
            const dialog = findChild(host, name)
            verify(dialog, name)
            tryCompare(dialog, "visible", true)
            compare(dialog.parentWindow, root.Window.window)
            return dialog
        }

        // Every item of the window, the overlay's popups included.
        function itemsOf(item, found) {
            found.push(item)
            for (let i = 0; i < item.children.length; ++i)
                itemsOf(item.children[i], found)
            return found
        }

        // The texts the shown dialog draws: its labels, buttons and the names its list shows.
        function shownTexts() {
            const texts = []
            for (const item of itemsOf(root.Window.window.contentItem, [])) {
                if (item.visible && typeof item.text === "string" && item.text !== "" && item.width > 0)
                    texts.push(item.text)
            }
            return texts
        }

        function findShown(predicate) {
            for (const item of itemsOf(root.Window.window.contentItem, [])) {
                if (item.visible && predicate(item))
                    return item
            }
            return null
        }

        function test_saveDialogSpeaksChineseAndFollowsTheTheme() {
            dialogAsker.saveFile("{}", "kavelin-备份.json")
            shownDialog("saveFileDialog")
            let texts = []
            tryVerify(() => { texts = shownTexts(); return texts.indexOf("保存") >= 0 }, 5000, "the save button")
            verify(texts.indexOf("文件名") >= 0, texts.join(" | "))
            verify(texts.indexOf("文件类型") >= 0, texts.join(" | "))
            verify(texts.indexOf("取消") >= 0, texts.join(" | "))
            for (const english of ["Open", "&Open", "File name", "Filter", "Cancel", "Save"])
                verify(texts.indexOf(english) < 0, english + " in " + texts.join(" | "))
            const field = findShown((item) => item.objectName === "fileNameTextField")
            verify(field)
            compare(field.Material.theme, Material.Dark)
        }

        function test_openDialogListsOnlyWhatItsFilterTakes() {
            // A folder of one backup, one other file and one sub-folder.
            const folder = dialogAsker.makeFolder(["backup.json", "notes.txt", "inside/"])
            dialogAsker.openFile(["json"])
            const dialog = shownDialog("openFileDialog")
            dialog.currentFolder = "file://" + folder
            let texts = []
            tryVerify(() => { texts = shownTexts(); return texts.indexOf("backup.json") >= 0 }, 5000, "the backup")
            verify(texts.indexOf("notes.txt") < 0, texts.join(" | "))
            verify(texts.indexOf("inside") >= 0, texts.join(" | "))
            verify(texts.indexOf("打开") >= 0, texts.join(" | "))
            verify(texts.indexOf("文件类型") >= 0, texts.join(" | "))
            verify(texts.indexOf("JSON 文件 (*.json)") >= 0, texts.join(" | "))
        }

        function answered(count) {
            tryCompare(dialogAsker.answers, "length", count)
            return dialogAsker.answers[count - 1]
        }

        function test_eachKindShowsItsDialogAndAnswers_data() {
            return [
                { tag: "open, chosen", ask: "open", dialog: "openFileDialog", choose: true, answer: thisFile },
                { tag: "open, cancelled", ask: "open", dialog: "openFileDialog", choose: false, answer: undefined },
                { tag: "folder, chosen", ask: "folder", dialog: "folderDialog", choose: true, answer: "/tmp" },
                { tag: "folder, cancelled", ask: "folder", dialog: "folderDialog", choose: false, answer: undefined },
                { tag: "save, cancelled", ask: "save", dialog: "saveFileDialog", choose: false, answer: false }
            ]
        }

        function test_eachKindShowsItsDialogAndAnswers(data) {
            if (data.ask === "open")
                dialogAsker.openFile(["json"])
            else if (data.ask === "folder")
                dialogAsker.chooseFolder()
            else
                dialogAsker.saveFile("{}", "kavelin-备份.json")
            const dialog = shownDialog(data.dialog)
            if (data.ask === "open")
                compare(dialog.nameFilters, ["JSON 文件 (*.json)"])
            if (data.ask === "save")
                compare(dialog.selectedFile.toString(), home.toString() + "/kavelin-备份.json")
            if (data.choose) {
                if (data.ask === "folder")
                    dialog.selectedFolder = "file://" + data.answer
                else
                    dialog.selectedFile = "file://" + data.answer
                // As the dialog reports a choice made in it (accept() would take its own, empty, selection).
                dialog.accepted()
                dialog.close()
            } else {
                dialog.reject()
            }
            compare(answered(1), data.answer)
            tryCompare(dialog, "visible", false)
            compare(FileDialogs.kind, "")
        }
    }
}
