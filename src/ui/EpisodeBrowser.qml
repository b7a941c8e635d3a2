import QtQuick
import QtQuick.Layouts
import Kavelin.Ui

// An episode grid for one drama. Paged, it shows one range of 50 under an EpisodeRangeBar; compact, all episodes
// in one continuous grid under a row of range buttons. Fills the space it is given.
Item {
    id: browser

    // Episode values (or maps with "number" and "vip"), in list order.
    property var episodes: []
    // The number of the episode watched or playing, or undefined.
    property var currentEpisode
    // Numbers to mark instead of the current one (the download picker's selection), or undefined.
    property var selectedEpisodes
    property string keyPrefix: "episode"
    property string title: "选集"
    // Off where a header above already names the list: the count line goes, its buttons stay.
    property bool showHeading: true
    property bool compact: false
    // The user's text scaling; the toolkit reports none here.
    property real textScale: 1

    // An episode was pressed: its index in `episodes`.
    signal selected(int index)

    readonly property AppThemeData theme: AppLayout.theme
    readonly property alias browserState: browserState
    readonly property Item grid: gridLoader.item

    EpisodeBrowserState {
        id: browserState
        episodes: browser.episodes
        currentEpisode: browser.currentEpisode
        selectedEpisodes: browser.selectedEpisodes
        compact: browser.compact
        television: browser.AppLayout.television
        textScale: browser.textScale
        width: gridArea.width
        height: gridArea.height

        // A new grid, with its own focus, for every range and located episode.
        onGridKeyChanged: gridLoader.rebuild()
    }

    component RangeButton: EpisodeRangeTile {
        required property int index
        required property string modelData

        objectName: "episode-range-" + index
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        theme: browser.theme
        television: browser.AppLayout.television
        text: modelData
        filled: index === browserState.focusedRange
        hasAction: true
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: activated()
        onActivated: browserState.locateRange(index)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Loader {
            objectName: "episode-range-bar"
            active: !browser.compact
            visible: active
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 10
            sourceComponent: EpisodeRangeBar {
                episodes: browser.episodes
                page: browserState.page
                currentEpisode: browser.currentEpisode
                title: browser.title
                showHeading: browser.showHeading
                onLocate: (index) => browserState.locate(index)
            }
        }

        ListView {
            objectName: "episode-ranges"
            visible: browser.compact && browserState.rangeCount > 1
            Layout.fillWidth: true
            Layout.preferredHeight: 34
            orientation: ListView.Horizontal
            spacing: 6
            leftMargin: 4
            rightMargin: 4
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: visible ? browserState.compactLabels : []
            delegate: RangeButton {}
            // Keep the range of the focused tile in sight.
            currentIndex: browserState.focusedRange
            highlightFollowsCurrentItem: false
            onCurrentIndexChanged: positionViewAtIndex(currentIndex, ListView.Contain)
        }

        Item {
            id: gridArea
            Layout.fillWidth: true
            Layout.fillHeight: true
            // The grid lays out rows past its edges; the browser shares its column with other views.
            clip: true

            // Swapped by hand rather than bound, so that the grid being left is not updated on the way out.
            Loader {
                id: gridLoader
                anchors.fill: parent

                // The state notifies the first key as it completes, so this builds the first grid too.
                function rebuild() {
                    sourceComponent = null
                    sourceComponent = gridComponent
                }
            }
        }
    }

    Component {
        id: gridComponent

        RemoteGrid {
            id: grid
            objectName: browserState.gridKey
            model: browserState.keys
            columns: browserState.columns
            extent: browserState.rowHeight
            spacing: browserState.spacing
            leftPadding: browserState.leftInset
            topPadding: browserState.topInset
            rightPadding: browserState.rightInset
            bottomPadding: browserState.bottomInset
            // A range has at most 50 tiles: keeping them all means a resize or a scroll of the side panel moves
            // tiles instead of destroying and building them again.
            cacheExtent: browser.compact ? 0 : Math.ceil(browserState.keys.length / Math.max(1, columns)) * (extent + spacing)
            initialIndex: browserState.focusIndex
            // A tile is a function of its index alone: a jump or a flick through thousands of episodes rebinds
            // the tiles that left instead of building new ones.
            reuseItems: true
            autofocus: browserState.autofocus
            delegate: RemoteEpisodeButton {
                required property int index
                objectName: browser.keyPrefix + "-" + number
                width: grid.itemWidth
                height: grid.extent
                number: browserState.revision, browserState.numberAt(index)
                vip: browserState.revision, browserState.vipAt(index)
                current: browserState.markRevision, browserState.markedAt(index)
                compact: browser.compact
                theme: browser.theme
                hasAction: true
                onActivated: browser.selected(browserState.indexAt(index))
            }

            Component.onCompleted: browserState.view = grid.view
        }
    }
}
