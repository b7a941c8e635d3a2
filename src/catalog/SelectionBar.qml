import QtQuick
import QtQuick.Layouts
import Kavelin.Ui
import Kavelin.Catalog

// The bar of the catalogue's selection mode: how many dramas are chosen and "下一步". The text sits beside the
// button where the bar is wide enough for the user's text size, else above it with the button across the bar.
// Qt Quick has no live region, so a change of the texts is announced through the bar's accessible name.
Rectangle {
    id: bar

    property int count: 0
    // The user's text scaling; 1 on this platform.
    property real textScale: 1
    // Room kept clear below the content: the system's bottom inset where the bar replaces the navigation bar.
    property real bottomInset: 0
    readonly property AppThemeData theme: AppLayout.theme
    readonly property bool sideBySide: SelectionBarText.sideBySide(width, textScale)
    readonly property string titleText: SelectionBarText.title(count)
    readonly property string detailText: SelectionBarText.detail(count)

    signal downloadRequested()

    implicitHeight: arrangement.implicitHeight + 2 * bar.theme.spacingMedium + bottomInset
    color: theme.surface
    Behavior on color { ColorAnimation { duration: 200 } }

    Accessible.role: Accessible.StatusBar
    Accessible.name: titleText + "，" + detailText

    Rectangle {
        width: parent.width
        height: bar.theme.dividerWidth
        color: bar.theme.divider
    }

    GridLayout {
        id: arrangement
        objectName: "selection-bar-layout"
        x: bar.theme.spacingLarge
        y: bar.theme.spacingMedium
        width: bar.width - 2 * bar.theme.spacingLarge
        flow: bar.sideBySide ? GridLayout.LeftToRight : GridLayout.TopToBottom
        columns: bar.sideBySide ? 2 : 1
        rows: bar.sideBySide ? 1 : 2
        columnSpacing: bar.theme.spacingLarge
        rowSpacing: bar.theme.spacingMedium

        ColumnLayout {
            objectName: "selection-bar-text"
            Layout.fillWidth: true
            spacing: 2

            AppText {
                objectName: "selection-bar-title"
                Layout.fillWidth: true
                text: bar.titleText
                elide: Text.ElideRight
                color: bar.theme.onSurface
                font.pixelSize: 14 * bar.textScale
                font.weight: Font.DemiBold
                Accessible.ignored: true
            }
            AppText {
                objectName: "selection-bar-detail"
                Layout.fillWidth: true
                text: bar.detailText
                elide: Text.ElideRight
                color: bar.theme.onSurfaceVariant
                font.pixelSize: 12 * bar.textScale
                Accessible.ignored: true
            }
        }

        AppButton {
            objectName: "download-selected-dramas"
            Layout.fillWidth: !bar.sideBySide
            Layout.minimumWidth: 96
            Layout.minimumHeight: 48
            text: "下一步"
            highlighted: true
            enabled: bar.count > 0
            font.pixelSize: bar.theme.buttonFontSize * bar.textScale
            onClicked: bar.downloadRequested()
        }
    }
}
