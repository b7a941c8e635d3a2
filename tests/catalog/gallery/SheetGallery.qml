import QtQuick
import QtQuick.Controls
import Kavelin.Ui
import Kavelin.Catalog

// The catalogue's small views in one theme: the category strip with its retry button and VIP toggle, tiles with
// their action buttons, and the dialog host that shows the sheet and the actions, for a test to grab.
Rectangle {
    id: gallery

    property string mode: "light"
    property AppRepository repository
    property QtObject store
    property var dramas: []
    property var categories: []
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

        Column {
            x: 24
            y: 16
            width: parent.width - 48
            spacing: 16

            Text {
                text: "分类与操作 · " + (gallery.mode === "light" ? "浅色" : gallery.mode === "dark" ? "深色" : "电视")
                color: layout.theme.onSurface
                font.pixelSize: 20
                font.weight: Font.DemiBold
            }

            CatalogFilters {
                objectName: "strip"
                width: parent.width
                categories: gallery.categories
                selectedId: "c3"
                retryMessage: "部分分类加载失败，点此重试"
                trailing: Component {
                    VipToggle { store: gallery.store }
                }
            }

            Row {
                spacing: 18
                Repeater {
                    model: gallery.dramas
                    delegate: DramaTile {
                        required property var modelData
                        required property int index
                        width: 150
                        height: Widgets.tileExtent(150, gallery.television)
                        drama: modelData
                        repository: gallery.repository
                        hasAction: true
                        selection: index === 3 ? true : undefined
                        actionButton: Component {
                            DramaActionButton { drama: modelData }
                        }
                    }
                }
            }
        }

        DialogHost {}
    }
}
