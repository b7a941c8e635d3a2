import QtQuick
import Kavelin.Ui
import Kavelin.Media

// The download picker on one drama, or the episode browser alone with the same episodes and selection.
ThemedLayout {
    id: root

    property string kind: "picker"
    property var request
    property var selected: []
    readonly property Item shown: loader.item

    width: 1280
    height: 800
    theme: AppTheme.light

    // Builds the page again, as a push onto a running window does.
    function rebuild() {
        loader.active = false
        loader.active = true
    }

    Loader {
        id: loader
        anchors.fill: parent
        sourceComponent: root.kind === "picker" ? picker : browser
    }

    Component {
        id: picker
        DownloadPicker {
            request: root.request
        }
    }

    Component {
        id: browser
        EpisodeBrowser {
            episodes: root.request.detail.episodes
            selectedEpisodes: root.selected
            keyPrefix: "download-episode"
        }
    }
}
