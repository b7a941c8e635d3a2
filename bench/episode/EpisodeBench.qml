import QtQuick
import Kavelin.Ui

// One episode browser of the bench's kind, or the bare grid of text cells it is measured against.
ThemedLayout {
    id: root

    property string kind: "paged"
    property var episodes: []
    property var keys: []
    readonly property Item browser: kind === "bare" ? null : loader.item
    readonly property Item flickable: kind === "bare" || kind === "buttons" ? loader.item
                                    : loader.item && loader.item.grid ? loader.item.grid.view : null

    width: 1000
    height: 700
    theme: AppTheme.light

    Rectangle {
        anchors.fill: parent
        color: root.theme.pageBackground
    }

    Loader {
        id: loader
        anchors.fill: parent
        sourceComponent: root.kind === "bare" ? bare : root.kind === "buttons" ? buttons : browser
    }

    Component {
        id: browser
        EpisodeBrowser {
            episodes: root.episodes
            compact: root.kind === "compact"
        }
    }

    Component {
        id: buttons
        GridView {
            model: root.keys
            cellWidth: width / 10
            cellHeight: 39
            boundsBehavior: Flickable.StopAtBounds
            delegate: RemoteEpisodeButton {
                required property string modelData
                required property int index
                width: GridView.view.cellWidth - 5
                height: 34
                number: index + 1
                vip: index % 7 === 6
                compact: true
                hasAction: true
            }
        }
    }

    Component {
        id: bare
        GridView {
            model: root.keys
            cellWidth: width / 10
            cellHeight: 40
            boundsBehavior: Flickable.StopAtBounds
            delegate: Text {
                required property string modelData
                width: GridView.view.cellWidth - 5
                height: 34
                text: modelData
                font.pixelSize: 14
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
}
