import QtQuick
import QtQuick.Controls
import Kavelin.Ui
import Kavelin.Catalog

// The catalogue's views in one theme, for a test to grab and a person to look at.
Rectangle {
    id: gallery

    property string mode: "light"
    property var forty: []
    property var fiftyOne: []
    property var twoThousand: []
    readonly property bool television: mode === "television"
    readonly property AppThemeData baseTheme: mode === "light" ? AppTheme.light : AppTheme.dark

    width: 1280
    height: 1040
    color: layout.theme.pageBackground

    component Panel: Rectangle {
        property string caption
        default property alias content: holder.data
        width: 400
        height: 480
        radius: 16
        color: layout.theme.surfaceContainerLow
        Text {
            id: label
            x: 18; y: 10
            text: parent.caption
            color: layout.theme.onSurfaceVariant
            font.pixelSize: 13
        }
        Item {
            id: holder
            anchors.fill: parent
            anchors.topMargin: 32
            anchors.bottomMargin: 6
        }
    }

    ThemedLayout {
        id: layout
        anchors.fill: parent
        television: gallery.television
        theme: gallery.television ? AppTheme.televisionTheme(gallery.baseTheme) : gallery.baseTheme

        Column {
            x: 24
            y: 16
            spacing: 14

            Text {
                text: "选集样例 · " + (gallery.mode === "light" ? "浅色" : gallery.mode === "dark" ? "深色" : "电视")
                color: layout.theme.onSurface
                font.pixelSize: 20
                font.weight: Font.DemiBold
            }

            Row {
                spacing: 16
                Panel {
                    caption: "40 集 · 看到第 12 集 · 每 7 集一集 VIP"
                    EpisodeBrowser { anchors.fill: parent; episodes: gallery.forty; currentEpisode: 12 }
                }
                Panel {
                    caption: "51 集 · 看到第 51 集（第二组只有一集）"
                    EpisodeBrowser { anchors.fill: parent; episodes: gallery.fiftyOne; currentEpisode: 51 }
                }
                Panel {
                    caption: "2000 集 · 看到第 1234 集"
                    EpisodeBrowser { anchors.fill: parent; episodes: gallery.twoThousand; currentEpisode: 1234 }
                }
            }
            Row {
                spacing: 16
                Panel {
                    caption: "紧凑 · 40 集 · 已选 3、4、5、20 集"
                    EpisodeBrowser {
                        anchors.fill: parent
                        compact: true
                        keyPrefix: "download-episode"
                        episodes: gallery.forty
                        currentEpisode: 12
                        selectedEpisodes: [3, 4, 5, 20]
                    }
                }
                Panel {
                    caption: "紧凑 · 51 集 · 看到第 8 集"
                    EpisodeBrowser { anchors.fill: parent; compact: true; episodes: gallery.fiftyOne; currentEpisode: 8 }
                }
                Panel {
                    caption: "紧凑 · 2000 集 · 看到第 1500 集"
                    EpisodeBrowser {
                        anchors.fill: parent
                        compact: true
                        episodes: gallery.twoThousand
                        currentEpisode: 1500
                    }
                }
            }
        }

        // Shows what a test asks Dialogs for, as the root's does.
        DialogHost {}
    }
}
