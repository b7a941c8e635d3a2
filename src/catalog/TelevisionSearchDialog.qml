import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.Ui
import Kavelin.Catalog

// The search dialog of television mode, shown by the dialog host: its title, the search input, the recent
// searches as chips, and "取消", "清空" and "搜索". It answers with the submitted text trimmed, a chosen recent
// search or "" for "清空"; "取消" and the host's other ways of closing answer nothing.
FocusScope {
    id: dialog

    // Given by the host.
    property int request: 0
    property string title: ""
    property var recent: []
    property string initialText: ""
    property AppRepository repository: null
    property bool suggestionsOn: false
    readonly property AppThemeData theme: AppLayout.theme
    readonly property real contentWidth: Math.min(460, width)
    readonly property real windowHeight: Window.height > 0 ? Window.height : 800

    function finish(text) {
        Dialogs.answer(dialog.request, text)
    }

    implicitWidth: 460
    implicitHeight: layout.implicitHeight

    Component.onCompleted: search.text = initialText

    ColumnLayout {
        id: layout
        width: dialog.contentWidth
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: dialog.theme.spacingLarge

        AppText {
            objectName: "television-search-title"
            Layout.fillWidth: true
            text: dialog.title
            wrapMode: Text.Wrap
            color: dialog.theme.onSurface
            font.pixelSize: dialog.theme.fontSizeTitle
        }

        Flickable {
            id: scroller
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(content.implicitHeight, dialog.windowHeight * 0.6)
            contentHeight: content.implicitHeight
            clip: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            ScrollIndicator.vertical: ScrollIndicator {}

            ColumnLayout {
                id: content
                width: scroller.width
                spacing: dialog.theme.spacingLarge

                SearchInput {
                    id: search
                    objectName: "television-search-input"
                    Layout.fillWidth: true
                    // The text field's frame of 3 must not be cut off by the scroller.
                    Layout.topMargin: 4
                    focus: true
                    hint: "输入剧名"
                    repository: dialog.repository
                    suggestionsOn: dialog.suggestionsOn
                    onSubmitted: (text) => dialog.finish(text)
                }

                Flow {
                    objectName: "television-search-recent"
                    Layout.fillWidth: true
                    Layout.bottomMargin: 4
                    visible: dialog.recent.length > 0
                    spacing: 8

                    Repeater {
                        model: dialog.recent
                        delegate: CatalogChip {
                            required property var modelData
                            required property int index
                            objectName: "television-search-recent-" + index
                            label: modelData
                            glyph: Icons.history
                            onActivated: dialog.finish(modelData)
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: dialog.theme.spacingMedium

            AppButton {
                objectName: "television-search-cancel"
                text: "取消"
                flat: true
                onClicked: Dialogs.dismiss(dialog.request)
            }
            AppButton {
                objectName: "television-search-clear"
                text: "清空"
                flat: true
                onClicked: dialog.finish("")
            }
            AppButton {
                objectName: "television-search-submit"
                text: "搜索"
                highlighted: true
                onClicked: dialog.finish(search.text.trim())
            }
        }
    }
}
