import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kavelin.App
import Kavelin.Store
import Kavelin.Ui

// The users screen: the unlock screen of a locked or blocked store (`unlock`), or the users page of management.
// One centred column; everything it shows comes from its controller.
ScreenFrame {
    id: screen
    objectName: "profilesScreen"

    property LocalStore store
    property bool unlock: false
    readonly property bool television: AppLayout.television
    // The card that last had the remote focus, to give it back when the busy flag took it away.
    property string focusedCard: ""

    title: controller.title

    ProfilesController {
        id: controller
        store: screen.store
        unlock: screen.unlock
    }

    readonly property bool busy: controller.busy
    // A busy screen disables its cards, which drops their focus.
    onBusyChanged: if (!busy && screen.television && screen.focusedCard.length > 0) Qt.callLater(screen.refocusCard)

    // Gives the remote focus back to the last focused card when the busy flag took it away (the focus then sits
    // on the screen or above it); a focus elsewhere, in a dialog say, is left alone.
    function refocusCard() {
        const focused = screen.Window.activeFocusItem
        for (let item = focused; item; item = item.parent) {
            if (item === screen)
                return
        }
        if (focused) {
            let above = false
            for (let item = screen; item; item = item.parent)
                above = above || item === focused
            if (!above)
                return
        }
        for (let index = 0; index < cards.count; ++index) {
            const card = cards.itemAt(index)
            if (card && card.key === screen.focusedCard) {
                card.focusTarget()
                return
            }
        }
    }

    // A button of the screen: the toolkit's in standard mode, a remote target in television mode.
    component ScreenButton: Loader {
        id: button
        property string name
        property string label
        property string glyph: ""
        // "prominent", "outlined" or "plain".
        property string look: "plain"
        property bool active: true
        property bool autofocus: false
        signal triggered()

        Layout.alignment: Qt.AlignLeft
        sourceComponent: AppLayout.television ? remoteButton : standardButton

        Component {
            id: standardButton
            AppButton {
                objectName: button.name
                text: button.label
                glyph: button.glyph
                highlighted: button.look === "prominent"
                flat: button.look !== "prominent"
                enabled: button.active
                onClicked: button.triggered()

                Rectangle {
                    visible: button.look === "outlined"
                    z: -0.4
                    x: parent.leftInset
                    y: parent.topInset
                    width: parent.width - parent.leftInset - parent.rightInset
                    height: parent.height - parent.topInset - parent.bottomInset
                    radius: parent.background ? parent.background.radius || 0 : 0
                    color: "transparent"
                    border.width: 1
                    border.color: parent.enabled ? parent.theme.outline : parent.theme.outlineVariant
                }
            }
        }
        Component {
            id: remoteButton
            RemoteButton {
                objectName: button.name
                label: button.label
                glyph: button.glyph
                hasAction: button.active
                outlined: button.look !== "plain"
                autofocus: button.autofocus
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
        contentHeight: column.implicitHeight + 2 * screen.theme.spacingXLarge
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(720, scroll.width - 2 * screen.theme.spacingLarge)
            x: (scroll.width - width) / 2
            y: screen.theme.spacingXLarge
            spacing: screen.theme.spacingMedium

            AppLabel {
                objectName: "profilesHeading"
                Layout.fillWidth: true
                text: controller.heading
                font.pixelSize: screen.theme.fontSizeTitle
                font.weight: Font.Medium
                color: screen.theme.onSurface
                wrapMode: Text.Wrap
            }

            AppLabel {
                objectName: "profilesNote"
                Layout.fillWidth: true
                visible: !controller.blocked
                text: controller.note
                font.pixelSize: screen.theme.fontSizeBody
                color: screen.theme.onSurfaceVariant
                wrapMode: Text.Wrap
            }

            RowLayout {
                Layout.fillWidth: true
                visible: controller.forceLoginVisible
                spacing: screen.theme.spacingMedium

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: screen.theme.spacingXSmall
                    AppLabel {
                        Layout.fillWidth: true
                        text: "启动时需要登录"
                        font.pixelSize: screen.theme.fontSizeBody
                        color: screen.theme.onSurface
                    }
                    AppLabel {
                        objectName: "forceLoginSubtitle"
                        Layout.fillWidth: true
                        text: controller.forceLoginSubtitle
                        font.pixelSize: screen.theme.fontSizeSmall
                        color: screen.theme.onSurfaceVariant
                        wrapMode: Text.Wrap
                    }
                }
                AppSwitch {
                    id: forceLogin
                    objectName: "forceLoginSwitch"
                    checked: controller.forceLogin
                    enabled: !controller.busy
                    Accessible.name: "启动时需要登录"
                    // Shows the stored value once the store has it, not the tap.
                    onToggled: {
                        controller.changeForceLogin(checked)
                        checked = Qt.binding(() => controller.forceLogin)
                    }
                }
            }

            AppLabel {
                objectName: "recoveryMessage"
                Layout.fillWidth: true
                visible: controller.blocked
                text: controller.recoveryMessage
                font.pixelSize: screen.theme.fontSizeBody
                color: screen.theme.onSurfaceVariant
                wrapMode: Text.Wrap
            }

            Flow {
                Layout.fillWidth: true
                visible: controller.blocked
                spacing: screen.theme.spacing

                ScreenButton {
                    name: "restoreBackupButton"
                    label: "从备份恢复"
                    glyph: Icons.restore
                    look: "prominent"
                    active: !controller.busy
                    autofocus: controller.blocked
                    onTriggered: controller.restoreBackup()
                }
                ScreenButton {
                    name: "exportRecoveryButton"
                    label: "导出原始配置"
                    look: "outlined"
                    active: !controller.busy
                    onTriggered: controller.exportRecovery()
                }
                ScreenButton {
                    name: "reloadConfigurationButton"
                    label: "重新读取配置"
                    active: !controller.busy
                    onTriggered: controller.reloadConfiguration()
                }
            }

            // The progress bar and the error line keep their place while hidden, so that the cards below never
            // move under the pointer when a switch fails.
            ProgressBar {
                objectName: "profilesProgress"
                Layout.fillWidth: true
                opacity: controller.busy ? 1 : 0
                indeterminate: controller.busy
            }

            AppLabel {
                objectName: "profilesError"
                Layout.fillWidth: true
                opacity: controller.error.length > 0 ? 1 : 0
                text: controller.error.length > 0 ? controller.error : " "
                font.pixelSize: screen.theme.fontSizeBody
                color: screen.theme.error
                wrapMode: Text.Wrap
            }

            Repeater {
                id: cards
                model: controller.rows

                delegate: Rectangle {
                    id: card
                    required property var modelData
                    readonly property string key: modelData.id

                    function focusTarget() { target.forceActiveFocus() }

                    objectName: "profileCard-" + modelData.id
                    Layout.fillWidth: true
                    implicitHeight: Math.max(target.implicitHeight, trailing.implicitHeight)
                    radius: screen.theme.radiusLarge
                    color: screen.theme.surfaceContainerLow

                    RowLayout {
                        anchors.fill: parent
                        spacing: 0

                        RemoteTarget {
                            id: target
                            objectName: "profileCardTarget"
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            hasAction: !controller.busy
                            remote: screen.television
                            semanticLabel: card.modelData.name
                            inset: screen.television ? 4 : 0
                            borderWidth: screen.television ? 3 : 0
                            onActivated: controller.select(card.modelData.id)
                            onFocusGained: screen.focusedCard = card.key

                            Item {
                                anchors.fill: parent
                                implicitWidth: cardRow.implicitWidth
                                implicitHeight: Math.max(64, cardRow.implicitHeight + 2 * screen.theme.spacingMedium)

                                RowLayout {
                                    id: cardRow
                                    anchors.fill: parent
                                    anchors.leftMargin: screen.theme.spacingLarge
                                    anchors.rightMargin: screen.theme.spacingMedium
                                    spacing: screen.theme.spacingLarge

                                    AppIcon {
                                        objectName: "profileIcon"
                                        glyph: card.modelData.admin ? Icons.administrator : Icons.person
                                        color: card.modelData.admin ? screen.theme.primary : screen.theme.onSurfaceVariant
                                        Layout.alignment: Qt.AlignVCenter
                                    }
                                    ColumnLayout {
                                        id: texts
                                        Layout.fillWidth: true
                                        Layout.alignment: Qt.AlignVCenter
                                        spacing: screen.theme.spacingXSmall
                                        AppLabel {
                                            Layout.fillWidth: true
                                            text: card.modelData.name
                                            font.pixelSize: screen.theme.fontSizeBody
                                            font.weight: Font.Medium
                                            color: screen.theme.onSurface
                                            elide: Text.ElideRight
                                        }
                                        AppLabel {
                                            objectName: "profilePermission"
                                            Layout.fillWidth: true
                                            text: card.modelData.permission
                                            font.pixelSize: screen.theme.fontSizeSmall
                                            color: screen.theme.onSurfaceVariant
                                            elide: Text.ElideRight
                                        }
                                    }
                                    AppIcon {
                                        objectName: "profileTrailing"
                                        visible: card.modelData.trailing !== "edit"
                                        glyph: card.modelData.trailing === "padlock" ? Icons.lock : Icons.forward
                                        color: screen.theme.onSurfaceVariant
                                        Layout.alignment: Qt.AlignVCenter
                                    }
                                }
                            }
                        }

                        // Beside the card's target rather than inside it: a target is the only focus stop of its
                        // content, and the remote must reach this button too.
                        Loader {
                            id: trailing
                            active: card.modelData.trailing === "edit"
                            visible: active
                            Layout.alignment: Qt.AlignVCenter
                            Layout.rightMargin: screen.theme.spacingSmall
                            sourceComponent: screen.television ? remoteEdit : standardEdit

                            Component {
                                id: standardEdit
                                AppIconButton {
                                    objectName: "editProfileButton"
                                    glyph: Icons.edit
                                    enabled: !controller.busy
                                    ToolTip.text: "编辑用户"
                                    ToolTip.visible: hovered
                                    ToolTip.delay: 600
                                    Accessible.name: "编辑用户"
                                    onClicked: controller.edit(card.modelData.id)
                                }
                            }
                            Component {
                                id: remoteEdit
                                RemoteTarget {
                                    objectName: "editProfileButton"
                                    hasAction: !controller.busy
                                    semanticLabel: "编辑用户"
                                    implicitWidth: 56
                                    implicitHeight: 56
                                    onActivated: controller.edit(card.modelData.id)
                                    AppIcon {
                                        anchors.centerIn: parent
                                        glyph: Icons.edit
                                        color: screen.theme.onSurface
                                    }
                                }
                            }
                        }
                    }
                }
            }

            ScreenButton {
                visible: controller.addUserVisible
                name: "addUserButton"
                label: "添加用户"
                glyph: Icons.personAdd
                look: "prominent"
                active: !controller.busy
                onTriggered: controller.edit("")
            }

            ScreenButton {
                visible: controller.lockVisible
                name: "lockCurrentButton"
                label: "锁定当前用户"
                glyph: Icons.lock
                onTriggered: controller.lockCurrent()
            }
        }
    }
}
