import QtQuick
import Kavelin.Ui
import Kavelin.Catalog

// A search field over the native repository, rebuilt for each round so that its cache starts empty, and one
// without suggestions for the bare redraw of a keystroke.
ThemedLayout {
    id: root
    width: 1280; height: 800
    theme: AppTheme.light

    property AppRepository repository: null
    property bool suggestionsOn: true
    readonly property alias loader: loader

    Rectangle {
        anchors.fill: parent
        color: root.theme.pageBackground
    }
    Loader {
        id: loader
        objectName: "loader"
        x: 40; y: 40; width: 600
        sourceComponent: SearchInput {
            objectName: "input"
            hint: "搜索红果短剧"
            repository: root.repository
            suggestionsOn: root.suggestionsOn
        }
    }
}
