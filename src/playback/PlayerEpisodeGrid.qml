import QtQuick
import Kavelin.Ui

// The drama's episodes at the one playing, for the side panel and the menu's episodes section.
Item {
    id: grid

    // Episode values, in list order.
    property var episodes: []
    property int index: 0
    property string keyPrefix: "play-episode"
    property string title: "选集"
    // The menu's header already names the list.
    property bool showHeading: true

    signal selected(int index)

    readonly property alias browser: browser

    EpisodeBrowser {
        id: browser
        anchors.fill: parent
        episodes: grid.episodes
        currentEpisode: grid.episodes.length > 0
                        ? grid.episodes[Math.max(0, Math.min(grid.index, grid.episodes.length - 1))].number
                        : undefined
        keyPrefix: grid.keyPrefix
        title: grid.title
        showHeading: grid.showHeading
        compact: false
        onSelected: (index) => grid.selected(index)
    }
}
