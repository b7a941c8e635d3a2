import QtCore
import QtQuick
import QtTest
import Kavelin.Ui

// The root's file dialog host answering real FileDialogs requests with Qt Quick's dialogs.
Item {
    id: root
    width: 900
    height: 700

    FileDialogHost {
        id: host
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
                compare(dialog.nameFilters, ["*.json"])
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
