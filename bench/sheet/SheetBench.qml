import QtQuick
import QtQuick.Controls
import Kavelin.Ui
import Kavelin.Catalog

// A window as the root lays it out, with the dialog host and, as the baseline, a bare bottom drawer.
ThemedLayout {
    id: layout
    width: 1280
    height: 800
    theme: AppTheme.light
    readonly property alias drawer: drawer
    readonly property alias host: host

    Rectangle {
        anchors.fill: parent
        color: layout.theme.pageBackground
    }

    Drawer {
        id: drawer
        edge: Qt.BottomEdge
        width: parent.width
        Label {
            padding: 24
            text: "排序与筛选"
        }
    }

    DialogHost {
        id: host
    }
}
