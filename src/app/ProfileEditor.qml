import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kavelin.App
import Kavelin.Store
import Kavelin.Ui

// Adds a user (no `profileId`) or edits one: name, password, and for anyone but the administrator the sources
// and the download right. Closes itself once the store took the save or the delete.
ScreenFrame {
    id: editor
    objectName: "profileEditor"

    property LocalStore store
    property string profileId: ""
    readonly property bool television: AppLayout.television

    title: controller.title

    ProfileEditorController {
        id: controller
        store: editor.store
        profileId: editor.profileId
    }

    // A button of the page: the toolkit's in standard mode, a remote target in television mode.
    component EditorButton: Loader {
        id: button
        property string name
        property string label
        property bool prominent: false
        property bool active: true
        signal triggered()

        Layout.alignment: Qt.AlignLeft
        sourceComponent: AppLayout.television ? remoteButton : standardButton

        Component {
            id: standardButton
            AppButton {
                objectName: button.name
                text: button.label
                highlighted: button.prominent
                flat: !button.prominent
                enabled: button.active
                onClicked: button.triggered()
            }
        }
        Component {
            id: remoteButton
            RemoteButton {
                objectName: button.name
                label: button.label
                hasAction: button.active
                outlined: button.prominent
                implicitHeight: 56
                implicitWidth: Math.max(160, implicitContentWidth + 48)
                onActivated: button.triggered()
            }
        }
    }

    Flickable {
        id: scroll
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * editor.theme.spacingXLarge
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(640, scroll.width - 2 * editor.theme.spacingLarge)
            x: (scroll.width - width) / 2
            y: editor.theme.spacingXLarge
            spacing: editor.theme.spacingMedium

            ColumnLayout {
                Layout.fillWidth: true
                spacing: editor.theme.spacingXSmall
                AppTextField {
                    id: nameField
                    objectName: "profileNameField"
                    Layout.fillWidth: true
                    label: "用户名"
                    maximumLength: 40
                    text: controller.name
                    onTextEdited: controller.name = text
                }
                AppLabel {
                    objectName: "profileNameCounter"
                    Layout.alignment: Qt.AlignRight
                    Layout.rightMargin: editor.theme.spacingLarge
                    text: nameField.length + " / " + nameField.maximumLength
                    font.pixelSize: editor.theme.fontSizeSmall
                    color: editor.theme.onSurfaceVariant
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: editor.theme.spacingXSmall
                AppTextField {
                    objectName: "profilePinField"
                    Layout.fillWidth: true
                    label: "设置密码（至少 6 位）"
                    echoMode: TextInput.Password
                    passwordCharacter: "•"
                    text: controller.pin
                    onTextEdited: controller.pin = text
                }
                AppLabel {
                    objectName: "keepPinHint"
                    visible: controller.keepPinHintVisible
                    Layout.fillWidth: true
                    Layout.leftMargin: editor.theme.spacingLarge
                    text: "留空保留原密码"
                    font.pixelSize: editor.theme.fontSizeSmall
                    color: editor.theme.onSurfaceVariant
                }
            }

            AppTextField {
                objectName: "profilePinAgainField"
                Layout.fillWidth: true
                label: "再次输入密码"
                echoMode: TextInput.Password
                passwordCharacter: "•"
                text: controller.pinAgain
                onTextEdited: controller.pinAgain = text
            }

            AppCheckBox {
                objectName: "clearPinBox"
                visible: controller.clearPinVisible
                text: "取消此用户密码"
                font.pixelSize: editor.theme.fontSizeBody
                checked: controller.clearPin
                onToggled: controller.clearPin = checked
            }

            AppLabel {
                objectName: "administratorNote"
                Layout.fillWidth: true
                visible: !controller.sourcesVisible
                text: controller.administratorNote
                font.pixelSize: editor.theme.fontSizeBody
                color: editor.theme.onSurfaceVariant
                wrapMode: Text.Wrap
            }

            ColumnLayout {
                objectName: "sourcesSection"
                Layout.fillWidth: true
                visible: controller.sourcesVisible
                spacing: 0

                AppLabel {
                    Layout.topMargin: editor.theme.spacingSmall
                    text: "允许访问的站源"
                    font.pixelSize: editor.theme.fontSizeBody
                    font.weight: Font.Medium
                    color: editor.theme.onSurface
                }

                Flow {
                    Layout.fillWidth: true
                    spacing: editor.theme.spacingSmall
                    Repeater {
                        model: controller.sourceRows
                        delegate: AppCheckBox {
                            required property var modelData
                            objectName: "sourceBox-" + modelData.id
                            text: modelData.name
                            font.pixelSize: editor.theme.fontSizeBody
                            checked: modelData.ticked
                            onToggled: controller.setSource(modelData.id, checked)
                        }
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: editor.theme.spacingSmall
                    spacing: editor.theme.spacingMedium
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: editor.theme.spacingXSmall
                        AppLabel {
                            Layout.fillWidth: true
                            text: "允许下载和本地媒体"
                            font.pixelSize: editor.theme.fontSizeBody
                            color: editor.theme.onSurface
                        }
                        AppLabel {
                            objectName: "downloadSubtitle"
                            Layout.fillWidth: true
                            text: controller.downloadSubtitle
                            font.pixelSize: editor.theme.fontSizeSmall
                            color: editor.theme.onSurfaceVariant
                            wrapMode: Text.Wrap
                        }
                    }
                    AppSwitch {
                        objectName: "downloadSwitch"
                        checked: controller.download
                        Accessible.name: "允许下载和本地媒体"
                        onToggled: controller.download = checked
                    }
                }
            }

            AppLabel {
                objectName: "profileEditorError"
                Layout.fillWidth: true
                visible: controller.error.length > 0
                text: controller.error
                font.pixelSize: editor.theme.fontSizeBody
                color: editor.theme.error
                wrapMode: Text.Wrap
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: editor.theme.spacing
                EditorButton {
                    name: "saveProfileButton"
                    label: controller.saveLabel
                    prominent: true
                    active: !controller.saving
                    onTriggered: controller.save()
                }
                EditorButton {
                    visible: controller.deleteVisible
                    name: "deleteProfileButton"
                    label: "删除用户"
                    active: !controller.saving
                    onTriggered: controller.remove()
                }
            }
        }
    }
}
