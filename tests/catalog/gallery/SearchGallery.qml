import QtQuick
import QtQuick.Controls
import Kavelin.Ui
import Kavelin.Catalog

// The search field with its suggestions open, recent searches as chips, and the selection bar, in one theme,
// for a test to grab and a person to look at; the test opens the television search dialog over it.
Rectangle {
    id: gallery

    property string mode: "light"
    property var recent: []
    readonly property bool television: mode === "television"
    readonly property AppThemeData baseTheme: mode === "light" ? AppTheme.light : AppTheme.dark

    width: 1280
    height: 800
    color: layout.theme.pageBackground

    ThemedLayout {
        id: layout
        anchors.fill: parent
        television: gallery.television
        theme: gallery.television ? AppTheme.televisionTheme(gallery.baseTheme) : gallery.baseTheme

        WindowKeys { window: layout.Window.window; television: gallery.television }

        Column {
            x: 24; y: 24
            width: 560
            spacing: 12

            Text {
                text: "搜索框与建议（输入 \"千金\"）"
                color: layout.theme.onSurfaceVariant
                font.pixelSize: 13
            }
            SearchInput {
                objectName: "input"
                width: parent.width
                hint: "搜索红果短剧"
            }
        }

        Column {
            x: 640; y: 24
            width: 600
            spacing: 12

            Text {
                text: "最近搜索（搜索框打开且为空时）"
                color: layout.theme.onSurfaceVariant
                font.pixelSize: 13
            }
            SearchInput {
                width: parent.width
                hint: "搜索红果短剧"
                focus: false
            }
            Row {
                spacing: 8
                Repeater {
                    model: gallery.recent
                    delegate: CatalogChip {
                        required property var modelData
                        label: modelData
                        glyph: Icons.history
                    }
                }
                AppIconButton {
                    glyph: Icons.deleteSweep
                    Accessible.name: "清空最近搜索"
                }
            }
        }

        Text {
            x: 24
            anchors.bottom: bars.top
            anchors.bottomMargin: 8
            text: "多选下载的选择栏：宽 1280、宽 319（列）与无选择时"
            color: layout.theme.onSurfaceVariant
            font.pixelSize: 13
        }
        Column {
            id: bars
            anchors.bottom: parent.bottom
            width: parent.width
            spacing: 16

            Row {
                spacing: 24
                x: 24
                SelectionBar {
                    width: 319
                    count: 3
                }
                SelectionBar {
                    width: 420
                    count: 0
                }
            }
            SelectionBar {
                objectName: "bar"
                width: parent.width
                count: 3
            }
        }

        DialogHost {}
    }
}
