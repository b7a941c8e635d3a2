import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kavelin.Ui

// The heading of an episode list: the count, "定位当前", the jump dialog and, past one range of 50, the previous,
// range list and next controls. Every control reports an episode index through `locate`; the owner decides what
// to show.
ColumnLayout {
    id: bar

    // Episode values (or maps with "number"), in list order.
    property var episodes: []
    property int page: 0
    // A number, or undefined.
    property var currentEpisode
    property string title: ""
    // Off where a header above already names the list.
    property bool showHeading: true

    signal locate(int index)

    readonly property AppThemeData theme: AppLayout.theme
    readonly property int count: episodes ? episodes.length : 0
    readonly property int rangeCount: EpisodeRanges.count(count)
    readonly property int currentIndex: EpisodeRanges.indexOf(episodes, currentEpisode)

    spacing: theme.spacingXSmall

    // The heading row is placed by anchors, which follow at once: a layout placed in the turn the locate button
    // appeared (as the bar was resized) could keep the button at the row's left edge until its next polish.
    Item {
        id: headingRow
        Layout.fillWidth: true
        readonly property real spacing: bar.theme.spacingSmall
        readonly property real buttonsWidth: (locateCurrent.visible ? locateCurrent.implicitWidth + spacing : 0)
                                             + jump.implicitWidth
        readonly property real buttonsHeight: Math.max(locateCurrent.implicitHeight, jump.implicitHeight)
        // Too narrow for the count beside its buttons (a side panel): the count takes a line of its own above
        // them rather than being cut to a character.
        readonly property bool stacked: bar.showHeading && width > 0
                                        && heading.implicitWidth + spacing + buttonsWidth > width
        implicitWidth: (bar.showHeading ? heading.implicitWidth + spacing : 0) + buttonsWidth
        implicitHeight: stacked ? heading.implicitHeight + spacing + buttonsHeight
                      : Math.max(bar.showHeading ? heading.implicitHeight : 0, buttonsHeight)

        AppText {
            id: heading
            objectName: "episode-heading"
            visible: bar.showHeading
            anchors.left: parent.left
            anchors.right: headingRow.stacked ? parent.right : locateCurrent.visible ? locateCurrent.left : jump.left
            anchors.rightMargin: headingRow.stacked ? 0 : headingRow.spacing
            anchors.top: headingRow.stacked ? parent.top : undefined
            anchors.verticalCenter: headingRow.stacked ? undefined : parent.verticalCenter
            text: bar.title + " · " + bar.count + " 集"
            color: bar.theme.onSurface
            font.pixelSize: bar.theme.fontSizeTitle
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }
        AppButton {
            id: locateCurrent
            objectName: "episode-locate-current"
            anchors.right: jump.left
            anchors.rightMargin: headingRow.spacing
            anchors.verticalCenter: jump.verticalCenter
            visible: bar.currentIndex >= 0
            text: "定位当前"
            flat: true
            onClicked: bar.locate(bar.currentIndex)
        }
        AppIconButton {
            id: jump
            objectName: "episode-jump"
            anchors.right: parent.right
            anchors.bottom: headingRow.stacked ? parent.bottom : undefined
            anchors.verticalCenter: headingRow.stacked ? undefined : parent.verticalCenter
            glyph: Icons.episodeNumber
            enabled: bar.count > 0
            ToolTip.text: "跳转集数"
            ToolTip.visible: hovered
            Accessible.name: "跳转集数"
            onClicked: EpisodeRanges.jump(bar, bar.episodes)
        }
    }

    RowLayout {
        id: rangeRow
        Layout.fillWidth: true
        visible: bar.rangeCount > 1
        spacing: bar.theme.spacingXSmall

        readonly property var labels: bar.rangeCount > 1 ? EpisodeRanges.labels(bar.episodes) : []
        // Where the widest label does not fit beside the arrows (a side panel), the arrows give way: the list
        // still reaches every range, and a label cut to a character names none.
        readonly property bool arrows: width <= 0
                                       || width >= widest.advanceWidth + range.leftPadding + range.rightPadding
                                          + range.contentItem.leftPadding + range.contentItem.rightPadding
                                          + previousRange.implicitWidth + nextRange.implicitWidth + 2 * spacing

        TextMetrics {
            id: widest
            font: range.font
            text: rangeRow.labels.reduce((longest, label) => label.length > longest.length ? label : longest, "")
        }

        AppIconButton {
            id: previousRange
            objectName: "episode-previous-range"
            visible: rangeRow.arrows
            glyph: Icons.previous
            enabled: bar.page >= 1
            ToolTip.text: "上一组选集"
            ToolTip.visible: hovered
            Accessible.name: "上一组选集"
            onClicked: bar.locate(bar.page * 50 - 50)
        }
        AppComboBox {
            id: range
            objectName: "episode-range"
            Layout.fillWidth: true
            // No underline: the drop-down reads as part of the heading.
            flat: true
            font.pixelSize: bar.theme.fontSizeBody
            model: rangeRow.labels
            currentIndex: Math.max(0, Math.min(bar.page, bar.rangeCount - 1))
            onActivated: (index) => {
                // Choosing an item sets currentIndex itself; keep following the page shown.
                currentIndex = Qt.binding(() => Math.max(0, Math.min(bar.page, bar.rangeCount - 1)))
                bar.locate(index * 50)
            }
        }
        AppIconButton {
            id: nextRange
            objectName: "episode-next-range"
            visible: rangeRow.arrows
            glyph: Icons.next
            enabled: bar.page + 1 < bar.rangeCount
            ToolTip.text: "下一组选集"
            ToolTip.visible: hovered
            Accessible.name: "下一组选集"
            onClicked: bar.locate(bar.page * 50 + 50)
        }
    }
}
