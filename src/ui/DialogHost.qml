import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Layouts
import Kavelin.Ui

// Shows whatever Dialogs holds (a confirmation, a choice, a text entry or an asker's own view) and answers it.
// The root puts one inside its layout, so that it reads the theme and the television flag in force. Escape, back,
// a press outside and "取消" all reject the dialog, and a rejection dismisses the request it was shown for, never
// one shown after it. A custom view may ask to be a sheet: it then rises from the bottom edge, full width up to
// 640, with rounded top corners.
Dialog {
    id: host
    objectName: "dialogHost"

    readonly property AppThemeData theme: AppLayout.theme
    readonly property string kind: Dialogs.kind
    // Whether the request on show is a sheet; kept while it closes, so that it leaves the way it came.
    property bool sheet: false
    // How far a sheet has risen; animated instead of y, so that y keeps its binding to the window's height.
    property real rise: 1
    // The request on show.
    property int shown: 0
    // The rows of the last choice shown. They stay, hidden, while other kinds are shown: tearing nine rows down
    // in the same turn that opens a sheet delayed its first frame.
    property var choiceRows: []
    // What had the focus before the dialog took it; the popup's own close leaves it on the window.
    property Item returnFocus: null

    function show() {
        if (Dialogs.kind === "") {
            close()
            return
        }
        shown = Dialogs.request
        sheet = Dialogs.kind === "custom" && Dialogs.sheet
        if (Dialogs.kind === "choice")
            choiceRows = Dialogs.rows
        field.clear()
        if (Dialogs.kind === "custom")
            showView()
        else if (!(custom.item && custom.item.reusable === true))
            custom.source = ""
        // Still opening, or already open: the next request of a queue takes over the same dialog.
        if (!opened) {
            if (!visible && parent && parent.Window.window)
                returnFocus = parent.Window.window.activeFocusItem
            open()
        }
        // After the rows and the loaded view have followed the request.
        Qt.callLater(host.focusFirst)
    }

    // A view that declares itself `reusable` and is asked for again is given the new properties instead of being
    // built anew; it starts over when its `request` changes. It stays, hidden, while other kinds are shown:
    // building it again after a choice was most of the sheet's first frame.
    function showView() {
        const item = custom.item
        if (item && item.reusable === true && custom.source.toString() === Dialogs.view.toString()) {
            const properties = Dialogs.viewProperties
            for (const name in properties)
                item[name] = properties[name]
            item.request = Dialogs.request
            return
        }
        custom.setSource(Dialogs.view, Object.assign({request: Dialogs.request}, Dialogs.viewProperties))
    }

    function namedRow(key) {
        let ticked = null
        for (let i = 0; i < rowRepeater.count; ++i) {
            const row = rowRepeater.itemAt(i)
            if (key.length > 0 && row.key === key)
                return row
            if (!ticked && row.ticked)
                ticked = row
        }
        return ticked || rowRepeater.itemAt(0)
    }

    function focusFirst() {
        if (!visible)
            return
        let target = null
        if (kind === "confirm")
            target = Dialogs.focus === "no" ? noButton : yesButton
        else if (kind === "choice")
            target = namedRow(Dialogs.focus)
        else if (kind === "text")
            target = field
        else if (kind === "custom")
            target = custom.item
        if (target)
            target.forceActiveFocus()
    }

    function confirmOrSubmit() {
        if (kind === "confirm")
            Dialogs.accept(shown)
        else if (kind === "text")
            Dialogs.submit(shown, field.text)
    }

    parent: Overlay.overlay
    anchors.centerIn: sheet ? undefined : parent
    x: sheet && parent ? (parent.width - width) / 2 : 0
    y: sheet && parent ? parent.height - implicitHeight * rise : 0
    // A custom view wider than the standard dialog widens it, as far as the window allows.
    readonly property real viewWidth: kind === "custom" && custom.item ? custom.item.implicitWidth + leftPadding + rightPadding : 0
    width: sheet ? Math.min(640, parent ? parent.width : 640)
                 : Math.min(Math.max(560, viewWidth), (parent ? parent.width : 560) - 2 * theme.spacingXLarge)
    // The bottom corners of a sheet sit below the window's edge.
    bottomInset: sheet ? -theme.radiusLarge : 0
    modal: true
    focus: true
    // A press beside a half-typed PIN would lose it.
    closePolicy: kind === "text" ? Popup.CloseOnEscape : Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: theme.spacingXLarge
    bottomPadding: kind === "choice" ? theme.spacingLarge : theme.spacingXLarge

    // Black at the theme's opacity in either theme: Material's dark scrim is light, and turns a black picture grey.
    Overlay.modal: Rectangle {
        objectName: "dialogScrim"
        color: host.theme.modalScrim
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }

    background: Rectangle {
        radius: host.sheet ? host.theme.radiusLarge : 2
        color: host.Material.dialogColor
        // A sheet over the dimmed window needs no shadow, and a layer of its size costs its first frame.
        layer.enabled: host.Material.elevation > 0 && !host.sheet
        layer.effect: ElevationEffect {
            elevation: host.Material.elevation
        }
    }

    enter: sheet ? sheetEnter : dialogEnter
    exit: sheet ? sheetExit : dialogExit
    readonly property Transition dialogEnter: Transition {
        NumberAnimation { property: "scale"; from: 0.9; to: 1.0; easing.type: Easing.OutQuint; duration: 220 }
        NumberAnimation { property: "opacity"; from: 0.0; to: 1.0; easing.type: Easing.OutCubic; duration: 150 }
    }
    readonly property Transition dialogExit: Transition {
        NumberAnimation { property: "scale"; from: 1.0; to: 0.9; easing.type: Easing.OutQuint; duration: 220 }
        NumberAnimation { property: "opacity"; from: 1.0; to: 0.0; easing.type: Easing.OutCubic; duration: 150 }
    }
    readonly property Transition sheetEnter: Transition {
        NumberAnimation { property: "rise"; from: 0; to: 1; easing.type: Easing.OutCubic; duration: 220 }
    }
    readonly property Transition sheetExit: Transition {
        NumberAnimation { property: "rise"; from: 1; to: 0; easing.type: Easing.InCubic; duration: 180 }
    }

    onRejected: Dialogs.dismiss(shown)
    onClosed: {
        if (returnFocus)
            RemoteFocus.returnFocus(returnFocus)
        returnFocus = null
    }

    Connections {
        target: Dialogs
        function onRequestChanged() { host.show() }
    }
    // A request made before the root's views were loaded.
    Component.onCompleted: show()

    ColumnLayout {
        width: host.availableWidth
        spacing: host.theme.spacingLarge

        AppText {
            objectName: "dialogTitle"
            Layout.fillWidth: true
            visible: text.length > 0
            text: Dialogs.title
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            color: host.theme.onSurface
            font.pixelSize: host.theme.fontSizeTitle
        }

        AppText {
            objectName: "dialogText"
            Layout.fillWidth: true
            visible: host.kind === "confirm" && text.length > 0
            text: Dialogs.text
            wrapMode: Text.Wrap
            lineHeight: 1.2
            color: host.theme.onSurfaceVariant
            font.pixelSize: host.theme.inputFontSize
        }

        Flickable {
            id: rowsView
            Layout.fillWidth: true
            // Negative margins let the rows' focus marks reach to the dialog's padding.
            Layout.leftMargin: -host.theme.spacing
            Layout.rightMargin: -host.theme.spacing
            Layout.preferredHeight: Math.min(rowColumn.implicitHeight, host.parent ? host.parent.height * 0.6 : 400)
            visible: host.kind === "choice"
            contentHeight: rowColumn.implicitHeight
            clip: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            ScrollIndicator.vertical: ScrollIndicator {}

            Column {
                id: rowColumn
                width: rowsView.width
                spacing: host.theme.spacingXSmall

                Repeater {
                    id: rowRepeater
                    model: host.choiceRows

                    delegate: RemoteTarget {
                        id: row
                        required property var modelData
                        readonly property string key: modelData.key
                        readonly property bool ticked: modelData.ticked === true

                        objectName: "choiceRow-" + key
                        width: rowColumn.width
                        hasAction: true
                        remote: host.theme.television
                        radius: host.theme.radiusMedium
                        semanticLabel: modelData.label
                        onActivated: Dialogs.pick(host.shown, row.key)

                        RowLayout {
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: host.theme.spacingMedium

                            AppIcon {
                                visible: glyph.length > 0
                                glyph: row.modelData.icon || ""
                                size: Dialogs.iconSize > 0 ? Dialogs.iconSize : host.theme.iconSize
                                color: host.theme.onSurfaceVariant
                                Layout.leftMargin: host.theme.spacingXSmall
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                Layout.topMargin: host.theme.spacingXSmall
                                Layout.bottomMargin: host.theme.spacingXSmall
                                Layout.leftMargin: host.theme.spacingXSmall
                                spacing: 2
                                AppText {
                                    Layout.fillWidth: true
                                    text: row.modelData.label
                                    elide: Text.ElideRight
                                    color: host.theme.onSurface
                                    font.pixelSize: host.theme.inputFontSize
                                }
                                AppText {
                                    Layout.fillWidth: true
                                    visible: text.length > 0
                                    text: row.modelData.detail || ""
                                    wrapMode: Text.Wrap
                                    color: host.theme.onSurfaceVariant
                                    font.pixelSize: host.theme.fontSizeSmall
                                }
                            }
                            AppIcon {
                                objectName: "tick"
                                visible: row.ticked
                                glyph: Icons.check
                                color: host.theme.primary
                                Layout.rightMargin: host.theme.spacingXSmall
                            }
                        }
                        // Outside television mode the box draws no marks; a pointer over a row still shows it.
                        Rectangle {
                            z: -1
                            anchors.fill: parent
                            anchors.margins: -(row.inset + row.borderWidth)
                            radius: row.radius
                            visible: !row.remote && (row.hovered || row.down)
                            color: host.theme.surfaceContainerHighest
                        }
                    }
                }
            }
        }

        AppText {
            objectName: "dialogNote"
            Layout.fillWidth: true
            visible: host.kind === "choice" && text.length > 0
            text: Dialogs.note
            wrapMode: Text.Wrap
            color: host.theme.onSurfaceVariant
            font.pixelSize: host.theme.fontSizeSmall
        }

        ColumnLayout {
            Layout.fillWidth: true
            visible: host.kind === "text"
            spacing: host.theme.spacingSmall

            AppTextField {
                id: field
                objectName: "dialogField"
                Layout.fillWidth: true
                label: Dialogs.label
                echoMode: Dialogs.obscured ? TextInput.Password : TextInput.Normal
                passwordCharacter: "•"
                inputMethodHints: (Dialogs.digitsOnly ? Qt.ImhDigitsOnly : Qt.ImhNone)
                                  | (Dialogs.obscured ? Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                                                      : Qt.ImhNone)
                validator: Dialogs.digitsOnly ? digits : null
                onAccepted: host.confirmOrSubmit()

                RegularExpressionValidator {
                    id: digits
                    regularExpression: /[0-9]*/
                }
            }
            AppText {
                objectName: "dialogError"
                Layout.fillWidth: true
                Layout.leftMargin: host.theme.spacingLarge
                visible: text.length > 0
                text: Dialogs.error
                wrapMode: Text.Wrap
                color: host.theme.error
                font.pixelSize: host.theme.fontSizeSmall
            }
        }

        Loader {
            id: custom
            objectName: "dialogView"
            Layout.fillWidth: true
            visible: host.kind === "custom"
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: host.theme.spacing
            visible: host.kind === "confirm" || host.kind === "text"
            spacing: host.theme.spacingMedium

            AppButton {
                id: noButton
                objectName: "dialogNo"
                text: host.kind === "confirm" ? Dialogs.noLabel : "取消"
                flat: true
                onClicked: host.reject()
            }
            AppButton {
                id: yesButton
                objectName: "dialogYes"
                text: host.kind === "confirm" ? Dialogs.yesLabel : Dialogs.submitLabel
                highlighted: true
                onClicked: host.confirmOrSubmit()
            }
        }
    }
}
