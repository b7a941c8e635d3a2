import QtQuick
import QtQuick.Controls
import Kavelin.Ui

// The home screen's bottom bar: one item per destination, all of equal width, found by "bottom-nav-<i>".
// Each destination is {icon, selectedIcon (optional), label}, icons being Icons glyphs.
Rectangle {
    id: bar

    property int selectedIndex: 0
    property var destinations: []
    signal selected(int index)
    readonly property AppThemeData theme: AppLayout.theme

    color: theme.pageBackground
    Behavior on color { ColorAnimation { duration: 200 } }
    implicitHeight: row.implicitHeight + theme.dividerWidth
    implicitWidth: Math.max(row.implicitWidth, theme.touchTarget * destinations.length)

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: bar.theme.dividerWidth
        color: bar.theme.outlineVariant
    }

    Row {
        id: row
        y: bar.theme.dividerWidth
        width: parent.width

        Repeater {
            model: bar.destinations

            AbstractButton {
                id: item
                required property int index
                required property var modelData
                readonly property bool current: index === bar.selectedIndex
                readonly property color tint: current ? bar.theme.primary : bar.theme.onSurfaceVariant

                objectName: "bottom-nav-" + index
                width: row.width / Math.max(1, bar.destinations.length)
                implicitWidth: bar.theme.touchTarget
                implicitHeight: Math.max(68, content.implicitHeight + 2 * bar.theme.spacingSmall)
                height: implicitHeight
                hoverEnabled: true
                onClicked: bar.selected(index)

                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.label
                Accessible.selectable: true
                Accessible.selected: current
                ToolTip.text: modelData.label
                ToolTip.visible: hovered
                ToolTip.delay: 600

                contentItem: Item {}
                background: Item {}

                Column {
                    id: content
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: bar.theme.spacingSmall
                    width: parent.width - bar.theme.spacing
                    spacing: 0

                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 18
                        height: 3
                        radius: 1.5
                        color: item.current ? bar.theme.primary : "transparent"
                        Behavior on color { ColorAnimation { duration: 160; easing.type: Easing.OutCubic } }
                    }
                    Item { width: 1; height: bar.theme.spacingSmall }
                    AppIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        glyph: item.current && item.modelData.selectedIcon ? item.modelData.selectedIcon
                                                                           : item.modelData.icon
                        size: bar.theme.iconSize
                        color: item.tint
                    }
                    Item { width: 1; height: bar.theme.spacingXSmall }
                    AppText {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: item.modelData.label
                        color: item.tint
                        font.pixelSize: bar.theme.fontSizeSmall
                        font.weight: item.current ? Font.Bold : Font.Medium
                        lineHeightMode: Text.FixedHeight
                        lineHeight: font.pixelSize * 1.2
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        Accessible.ignored: true
                    }
                }
            }
        }
    }
}
