import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.App
import Kavelin.Store
import Kavelin.Ui

// The settings and backup page: the entries the active user may use, then the backup's progress and note.
ScreenFrame {
    id: screen
    objectName: "settingsScreen"
    title: "设置与备份"

    property LocalStore store
    property AppRepository repository
    readonly property SettingsController controller: settings

    SettingsController {
        id: settings
        store: screen.store
        repository: screen.repository
    }

    Flickable {
        id: flick
        objectName: "settingsFlick"
        anchors.fill: parent
        contentHeight: column.implicitHeight + 2 * screen.theme.spacingLarge
        clip: true
        ScrollBar.vertical: ScrollBar {}

        function positionViewAtEnd() {
            contentY = Math.max(0, contentHeight - height)
        }

        ColumnLayout {
            id: column
            width: Math.min(720, flick.width - 2 * screen.theme.spacingLarge)
            x: (flick.width - width) / 2
            y: screen.theme.spacingLarge
            spacing: screen.theme.spacingXSmall

            Repeater {
                model: settings.entries

                delegate: RemoteTarget {
                    id: entry
                    required property var modelData
                    readonly property string key: modelData.key
                    readonly property bool isSwitch: modelData.kind === "switch"
                    objectName: "entry-" + key
                    Layout.fillWidth: true
                    remote: screen.theme.television
                    hasAction: modelData.enabled
                    semanticLabel: modelData.title
                    radius: screen.theme.radiusMedium

                    onActivated: {
                        if (isSwitch)
                            settings.toggle(key, !modelData.checked)
                        else
                            settings.activate(key)
                    }

                    RowLayout {
                        id: row
                        width: entry.availableWidth
                        spacing: screen.theme.spacingLarge

                        // Kept for an entry without an icon too, so that every title starts in one column.
                        AppIcon {
                            glyph: entry.modelData.icon !== "" ? Icons[entry.modelData.icon] : ""
                            size: screen.theme.iconSize
                            color: entry.enabled ? screen.theme.onSurfaceVariant : screen.theme.disabled
                            Layout.leftMargin: screen.theme.spacingSmall
                            Layout.preferredWidth: screen.theme.iconSize
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.topMargin: screen.theme.spacingSmall
                            Layout.bottomMargin: screen.theme.spacingSmall
                            spacing: 2

                            AppLabel {
                                Layout.fillWidth: true
                                text: entry.modelData.title
                                font.pixelSize: screen.theme.fontSizeBody
                                color: entry.enabled ? screen.theme.onSurface : screen.theme.disabled
                                wrapMode: Text.Wrap
                            }
                            AppLabel {
                                Layout.fillWidth: true
                                visible: text !== ""
                                text: entry.modelData.subtitle
                                font.pixelSize: screen.theme.fontSizeSmall
                                color: screen.theme.onSurfaceVariant
                                wrapMode: Text.Wrap
                            }
                        }

                        AppIcon {
                            visible: entry.modelData.arrow
                            glyph: Icons.forward
                            size: screen.theme.iconSize
                            color: screen.theme.onSurfaceVariant
                            Layout.rightMargin: screen.theme.spacingSmall
                        }

                        // Shows the stored value; the row takes the tap, so the switch never holds a value of its own.
                        Switch {
                            visible: entry.isSwitch
                            checked: entry.modelData.checked
                            enabled: entry.enabled
                            focusPolicy: Qt.NoFocus
                            onToggled: {
                                checked = Qt.binding(() => entry.modelData.checked)
                                settings.toggle(entry.key, !entry.modelData.checked)
                            }
                        }
                    }

                    // The pointer's feedback; the remote's is the target's own mark.
                    Rectangle {
                        width: entry.availableWidth
                        height: row.implicitHeight
                        z: -1
                        radius: screen.theme.radiusSmall
                        visible: entry.hovered && !screen.theme.television
                        color: screen.theme.surfaceContainerHigh
                    }
                }
            }

            ProgressBar {
                objectName: "backupProgress"
                Layout.fillWidth: true
                Layout.topMargin: screen.theme.spacingMedium
                visible: settings.busy
                indeterminate: true
            }

            TextEdit {

                textFormat: TextEdit.PlainText
                objectName: "settingsMessage"
                Layout.fillWidth: true
                Layout.topMargin: screen.theme.spacingMedium
                visible: settings.message !== ""
                text: settings.message
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.pixelSize: screen.theme.fontSizeBody
                color: screen.theme.onSurface
                selectionColor: screen.theme.primary
                selectedTextColor: screen.theme.onPrimary
            }
        }
    }
}
