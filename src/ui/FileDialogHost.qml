import QtCore
import QtQuick
import QtQuick.Dialogs
import Kavelin.Ui

// Shows what FileDialogs asks for with Qt Quick's file and folder dialogs and answers it; the root puts one
// inside its layout. Every way of closing without a choice cancels the request it was shown for.
Item {
    id: host
    objectName: "fileDialogHost"

    // The request on show.
    property int shown: 0
    // Where the save dialog proposes its name: the folder of the last save, else the home folder (the dialog's
    // own default is the working directory).
    property url saveFolder: StandardPaths.writableLocation(StandardPaths.HomeLocation)
    readonly property var dialog: FileDialogs.kind === "open" ? openDialog
                                : FileDialogs.kind === "save" ? saveDialog
                                : FileDialogs.kind === "folder" ? folderDialog : null

    function show() {
        for (const other of [openDialog, saveDialog, folderDialog]) {
            if (other !== dialog && other.visible)
                other.close()
        }
        if (!dialog)
            return
        shown = FileDialogs.request
        if (dialog === saveDialog) {
            const folder = saveFolder.toString()
            saveDialog.selectedFile = folder + (folder.endsWith("/") ? "" : "/")
                                      + encodeURIComponent(FileDialogs.proposedName)
        }
        // A plain Window as the root gives the dialogs no window of their own.
        dialog.parentWindow = host.Window.window
        dialog.open()
    }

    Connections {
        target: FileDialogs
        function onRequestChanged() { host.show() }
    }
    // A request made before the root's views were loaded.
    Component.onCompleted: show()

    FileDialog {
        id: openDialog
        objectName: "openFileDialog"
        fileMode: FileDialog.OpenFile
        nameFilters: FileDialogs.nameFilters
        onAccepted: FileDialogs.choose(host.shown, selectedFile)
        onRejected: FileDialogs.cancel(host.shown)
    }

    FileDialog {
        id: saveDialog
        objectName: "saveFileDialog"
        fileMode: FileDialog.SaveFile
        // Qt Quick's own dialog names its button "打开" in every mode.
        acceptLabel: "保存"
        onAccepted: {
            host.saveFolder = currentFolder
            FileDialogs.choose(host.shown, selectedFile)
        }
        onRejected: FileDialogs.cancel(host.shown)
    }

    FolderDialog {
        id: folderDialog
        objectName: "folderDialog"
        onAccepted: FileDialogs.choose(host.shown, selectedFolder)
        onRejected: FileDialogs.cancel(host.shown)
    }
}
