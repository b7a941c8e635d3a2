import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.Playback
import Kavelin.Ui

// The television player's episode grid, shown by the dialog host: one remote button per episode, keyed by its
// number, with the focus starting at the current one. It answers with the chosen episode's index; "返回播放"
// and the host's other ways of closing answer nothing.
FocusScope {
    id: dialog

    // Given by the host: the DramaDetail gadget and the current episode's index.
    property int request: 0
    property var detail
    property int index: 0
    readonly property var keys: TelevisionDialogs.episodeKeys(detail)
    readonly property var numbers: TelevisionDialogs.episodeNumbers(detail)
    readonly property var vips: TelevisionDialogs.episodeVips(detail)
    readonly property AppThemeData theme: AppLayout.theme
    readonly property real contentWidth: Math.min(700, width)
    readonly property real windowHeight: Window.height > 0 ? Window.height : 800

    implicitWidth: 700
    implicitHeight: layout.implicitHeight

    ColumnLayout {
        id: layout
        width: dialog.contentWidth
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: dialog.theme.spacingLarge

        AppText {
            objectName: "tv-episodes-title"
            Layout.fillWidth: true
            text: TelevisionDialogs.episodeTitle(dialog.numbers.length)
            color: dialog.theme.onSurface
            font.pixelSize: dialog.theme.fontSizeTitle
        }

        // Built once the dialog has its width: a grid laid out at no width first would build its rows for one
        // column and then again for seven.
        Loader {
            id: gridLoader
            Layout.fillWidth: true
            Layout.preferredHeight: Math.round(dialog.windowHeight * 0.55)
            focus: true
            active: dialog.contentWidth > 0
            sourceComponent: RemoteGrid {
                id: grid
                objectName: "tv-episode-grid"
                width: gridLoader.width
                height: gridLoader.height
                focus: true
                model: dialog.keys
                columns: TelevisionDialogs.episodeColumns(width)
                extent: 64
                spacing: 14
                leftPadding: 6
                topPadding: 6
                rightPadding: 6
                bottomPadding: 6
                initialIndex: dialog.index
                autofocus: true
                clip: true
                delegate: RemoteEpisodeButton {
                    required property int index
                    objectName: "tv-select-episode-" + number
                    width: grid.itemWidth
                    height: grid.extent
                    number: dialog.numbers[index]
                    vip: dialog.vips[index]
                    current: index === dialog.index
                    hasAction: true
                    onActivated: Dialogs.answer(dialog.request, index)
                }
            }
        }

        AppButton {
            objectName: "tv-episodes-close"
            Layout.alignment: Qt.AlignRight
            text: "返回播放"
            flat: true
            onClicked: Dialogs.dismiss(dialog.request)
        }
    }
}
