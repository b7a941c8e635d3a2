import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.Ui

// A page with its title in an app bar and nothing else yet: where a screen stands until it is built.
Page {
    id: frame

    readonly property AppThemeData theme: AppLayout.theme

    background: Rectangle { color: frame.theme ? frame.theme.pageBackground : "transparent" }

    header: ToolBar {
        height: frame.AppLayout.appBarHeight
        background: Rectangle { color: frame.theme ? frame.theme.appBarBackground : "transparent" }
        Label {
            objectName: "frameTitle"
            anchors.verticalCenter: parent.verticalCenter
            x: frame.theme.spacingLarge
            text: frame.title
            font.pixelSize: frame.theme.fontSizeTitle
            color: frame.theme ? frame.theme.appBarForeground : palette.windowText
        }
    }
}
