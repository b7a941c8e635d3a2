import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material.impl
import Kavelin.Ui
import Kavelin.Catalog

// A search field with suggestions: a search icon in front, "清空搜索" while there is text, "搜索", and below it a
// floating list of the suggestions for what was typed, shown while the field has the focus. The arrow keys mark a
// suggestion; Enter submits the marked one, else the typed text. Only the user's own edits count as edits, so
// setting the text from outside asks for nothing and reports nothing.
FocusScope {
    id: input

    property alias text: field.text
    property string hint: ""
    property AppRepository repository: null
    property bool suggestionsOn: false
    readonly property alias field: field
    readonly property alias controller: controller
    readonly property bool listShown: list.visible
    readonly property AppThemeData theme: AppLayout.theme

    // The trimmed text of a submitted search.
    signal submitted(string text)
    // Every edit of the text by the user, and "" when it was cleared.
    signal edited(string text)

    function submit(text) {
        controller.cancel()
        field.text = text
        field.cursorPosition = text.length
        field.focus = false
        input.submitted(text.trim())
    }

    function clear() {
        controller.cancel()
        field.clear()
        field.forceActiveFocus()
        input.edited("")
    }

    implicitWidth: 360
    implicitHeight: field.implicitHeight

    SearchInputController {
        id: controller
        repository: input.repository
        suggestionsOn: input.suggestionsOn
        highlightColor: input.theme.primary
    }

    AppTextField {
        id: field
        objectName: "search-field"
        width: parent.width
        focus: true
        placeholderText: input.hint
        maximumLength: controller.maxLength
        leftPadding: input.theme.spacingLarge + input.theme.iconSize + input.theme.spacingSmall
        rightPadding: buttons.width + input.theme.spacingXSmall
        EnterKey.type: Qt.EnterKeySearch

        onTextEdited: {
            controller.edit(text, inputMethodComposing)
            input.edited(text)
        }
        onInputMethodComposingChanged: controller.edit(text, inputMethodComposing)
        onAccepted: input.submit(controller.choice(text))
        Keys.onPressed: (event) => {
            if (!list.visible)
                return
            if (event.key === Qt.Key_Down || event.key === Qt.Key_Up) {
                controller.moveHighlight(event.key === Qt.Key_Down ? 1 : -1)
                event.accepted = true
            } else if (event.key === Qt.Key_Escape || event.key === Qt.Key_Back) {
                // The list goes first; the next dismissal is the page's or the dialog's.
                controller.cancel()
                event.accepted = true
            }
        }

        AppIcon {
            x: input.theme.spacingLarge
            anchors.verticalCenter: parent.verticalCenter
            glyph: Icons.search
            color: input.theme.onSurfaceVariant
        }

        Item {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: input.theme.spacingXSmall
            anchors.verticalCenter: parent.verticalCenter
            width: submitButton.width + (clearButton.visible ? clearButton.width : 0)
            height: submitButton.height

            AppIconButton {
                id: clearButton
                objectName: "search-clear"
                anchors.right: submitButton.left
                visible: field.length > 0
                glyph: Icons.close
                focusPolicy: input.theme.television ? Qt.StrongFocus : Qt.NoFocus
                Accessible.name: "清空搜索"
                ToolTip.visible: hovered
                ToolTip.text: "清空搜索"
                onClicked: input.clear()
            }
            AppIconButton {
                id: submitButton
                objectName: "search-submit"
                anchors.right: parent.right
                glyph: Icons.forward
                focusPolicy: input.theme.television ? Qt.StrongFocus : Qt.NoFocus
                Accessible.name: "搜索"
                ToolTip.visible: hovered
                ToolTip.text: "搜索"
                onClicked: input.submit(field.text)
            }
        }
    }

    Popup {
        id: list
        objectName: "search-suggestions"
        parent: field
        y: field.height + input.theme.spacingXSmall
        width: field.width
        height: Math.min(Math.max(96, Math.min(300, (input.Window.height > 0 ? input.Window.height : 600) * 0.45)),
                         rows.count * 48)
        padding: 0
        modal: false
        focus: false
        closePolicy: Popup.NoAutoClose
        visible: field.activeFocus && rows.count > 0

        background: Rectangle {
            radius: 14
            color: input.theme.surfaceContainerHigh
            layer.enabled: true
            layer.effect: ElevationEffect {
                elevation: 8
            }
        }

        contentItem: ListView {
            id: rows
            clip: true
            model: controller.options
            currentIndex: controller.highlighted
            boundsBehavior: Flickable.StopAtBounds
            highlightMoveDuration: 0
            ScrollIndicator.vertical: ScrollIndicator {}

            delegate: Rectangle {
                id: row
                required property var modelData
                required property int index
                readonly property bool marked: index === controller.highlighted

                objectName: "search-suggestion-" + index
                width: ListView.view.width
                height: 48
                radius: 14
                color: marked ? input.theme.secondaryContainer
                     : tap.hovered ? input.theme.surfaceContainerHighest : "transparent"
                Accessible.role: Accessible.ListItem
                Accessible.name: modelData.text
                Accessible.selected: marked

                AppIcon {
                    id: mark
                    x: input.theme.spacingLarge
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: Icons.search
                    size: 18
                    color: input.theme.onSurfaceVariant
                }
                AppText {
                    objectName: "search-suggestion-text"
                    anchors.left: mark.right
                    anchors.leftMargin: input.theme.spacingMedium
                    anchors.right: parent.right
                    anchors.rightMargin: input.theme.spacingLarge
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.modelData.markup
                    textFormat: Text.StyledText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    color: input.theme.onSurface
                    font.pixelSize: input.theme.television ? 17 : input.theme.fontSizeBody
                }
                HoverHandler {
                    id: tap
                }
                TapHandler {
                    onTapped: input.submit(row.modelData.text)
                }
            }
        }
    }
}
