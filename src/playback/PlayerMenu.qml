import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Templates as T
import Kavelin.Playback
import Kavelin.Ui

// The standard player's menu: the episodes, the speed or the quality section, as a modal dialog. It never
// touches the player: every choice goes through the screen's preferences, and an episode is its result.
Popup {
    id: menu
    objectName: "player-menu"

    property PlayerController screen
    // 0 episodes, 1 speed, 2 quality.
    property int section: 0
    property AppThemeData theme: AppLayout.theme
    // The episode chosen, -1 for none.
    property int result: -1

    signal finished(int index)

    readonly property alias model: menuModel
    readonly property rect frame: menuModel.frame(parent ? parent.width : 0, parent ? parent.height : 0)

    function show(at) {
        section = at
        result = -1
        open()
    }

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    x: frame.x
    y: frame.y
    width: frame.width
    height: frame.height
    padding: 0
    Material.theme: theme.dark ? Material.Dark : Material.Light
    Material.primary: theme.primary
    Material.accent: theme.primary
    Material.foreground: theme.onSurface
    onClosed: menu.finished(menu.result)

    PlayerMenuModel {
        id: menuModel
        screen: menu.screen
        section: menu.section
    }

    // A dark scrim in either theme: the dark Material one is light over the black video.
    Overlay.modal: Rectangle {
        color: menu.theme.modalScrim
    }

    background: Rectangle {
        color: menu.theme.surface
        radius: menu.theme.radiusLarge
        border.width: 1
        border.color: menu.theme.outlineVariant
    }

    component Chip: T.Button {
        id: chip
        required property var modelData
        objectName: modelData.key
        readonly property bool selected: modelData.selected
        text: modelData.label
        enabled: !menuModel.busy
        focusPolicy: Qt.StrongFocus
        leftPadding: 14
        rightPadding: 14
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: 36
        font.pixelSize: 14
        // Material writes button labels in capitals: "1.0x", not "1.0X".
        font.capitalization: Font.MixedCase
        opacity: enabled ? 1 : 0.5
        contentItem: AppText {
            text: chip.text
            font: chip.font
            color: chip.selected ? menu.theme.onPrimary : menu.theme.onSurface
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 18
            color: chip.selected ? menu.theme.primary
                 : chip.hovered || chip.activeFocus ? menu.theme.surfaceContainerHighest : "transparent"
            border.width: chip.activeFocus ? 2 : 1
            border.color: chip.selected ? menu.theme.primary : menu.theme.outline
        }
    }

    component Caption: AppLabel {
        color: menu.theme.onSurface
        font.pixelSize: 15
        font.bold: true
    }

    component Note: AppLabel {
        width: parent ? parent.width : 0
        wrapMode: Text.Wrap
        color: menu.theme.onSurfaceVariant
        font.pixelSize: 13
        visible: text !== ""
    }

    contentItem: Item {
        Item {
            id: header
            width: parent.width
            height: 52

            AppLabel {
                objectName: "menuTitle"
                anchors.left: parent.left
                anchors.leftMargin: menu.theme.spacingLarge
                anchors.right: closeButton.left
                anchors.verticalCenter: parent.verticalCenter
                text: menuModel.title
                elide: Text.ElideRight
                color: menu.theme.onSurface
                font.pixelSize: menu.theme.fontSizeTitle
                font.bold: true
            }
            AppIconButton {
                id: closeButton
                objectName: "menuClose"
                anchors.right: parent.right
                anchors.rightMargin: menu.theme.spacingSmall
                anchors.verticalCenter: parent.verticalCenter
                glyph: Icons.close
                iconColor: menu.theme.onSurface
                ToolTip.text: "关闭菜单"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                onClicked: menu.close()
            }
        }

        ProgressBar {
            id: busyBar
            objectName: "menuBusy"
            anchors.top: header.bottom
            width: parent.width
            height: 3
            indeterminate: true
            visible: menuModel.busy
        }

        AppLabel {
            id: errorText
            objectName: "menuError"
            anchors.top: busyBar.bottom
            x: menu.theme.spacingLarge
            width: parent.width - 2 * menu.theme.spacingLarge
            wrapMode: Text.Wrap
            visible: menuModel.error !== ""
            text: menuModel.error
            color: "#ff8a80"
            font.pixelSize: 13
        }

        Loader {
            objectName: "menuEpisodes"
            anchors.top: errorText.visible ? errorText.bottom : busyBar.bottom
            anchors.bottom: parent.bottom
            width: parent.width
            // From the open call on, not after the enter transition.
            active: menu.section === 0 && menu.visible
            sourceComponent: PlayerEpisodeGrid {
                episodes: menu.screen ? menu.screen.episodes : []
                index: menu.screen ? menu.screen.index : 0
                keyPrefix: "menu-episode"
                title: "选集"
                // The header above says "选集 · 共 N 集" already.
                showHeading: false
                onSelected: (index) => {
                    menu.result = index
                    menu.close()
                }
            }
        }

        Flickable {
            objectName: "menuSettings"
            anchors.top: errorText.visible ? errorText.bottom : busyBar.bottom
            anchors.bottom: parent.bottom
            width: parent.width
            visible: menu.section !== 0
            clip: true
            contentHeight: settings.height + 2 * menu.theme.spacingLarge
            ScrollBar.vertical: ScrollBar {}

            Column {
                id: settings
                x: menu.theme.spacingLarge
                y: menu.theme.spacingMedium
                width: parent.width - 2 * menu.theme.spacingLarge
                spacing: menu.theme.spacingMedium

                Caption {
                    visible: menu.section === 1
                    text: "倍速"
                }
                Flow {
                    objectName: "menuSpeeds"
                    width: parent.width
                    spacing: menu.theme.spacing
                    visible: menu.section === 1
                    Repeater {
                        model: menu.section === 1 ? menuModel.speeds : []
                        delegate: Chip {
                            onClicked: menuModel.chooseSpeed(modelData.value)
                        }
                    }
                }

                Caption {
                    visible: menu.section === 2
                    text: "清晰度"
                }
                Note {
                    objectName: "menuQualityNote"
                    text: menu.section === 2 ? menuModel.qualityNote : ""
                }
                Flow {
                    objectName: "menuQualities"
                    width: parent.width
                    spacing: menu.theme.spacing
                    visible: menu.section === 2
                    Repeater {
                        model: menu.section === 2 ? menuModel.qualities : []
                        delegate: Chip {
                            onClicked: menuModel.chooseQuality(modelData.value)
                        }
                    }
                }
                Note {
                    objectName: "menuMissingQuality"
                    text: menu.section === 2 ? menuModel.missingQualityNote : ""
                }
                // Only where the player offers enhancement.
                Item {
                    objectName: "menuEnhancementSlot"
                    visible: menu.section === 2 && enhancementSettings.controller !== null
                    width: parent.width
                    height: childrenRect.height

                    VideoEnhancementSettings {
                        id: enhancementSettings
                        width: parent.width
                        controller: menu.screen ? menu.screen.enhancement : null
                        busy: menuModel.busy
                        onChanged: (mode, content) => menuModel.chooseEnhancement(mode, content)
                        onCompare: {
                            const controller = enhancementSettings.controller
                            menu.close()
                            if (controller)
                                controller.toggleCompare()
                        }
                    }
                }
            }
        }
    }
}
