import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Kavelin.Ui

// The "画质增强" block of the player menu and the television settings: the mode, the picture type, what the
// enhancement is doing and the comparison with the plain picture. It keeps nothing: the host saves what is
// picked and hands it to the controller, whose notifications redraw the block.
Column {
    id: panel
    objectName: "enhancementSettings"

    // The player's VideoEnhancementController.
    property QtObject controller
    // Remote-control buttons instead of chips.
    property bool television: false
    // The host is saving: nothing reacts.
    property bool busy: false
    readonly property AppThemeData theme: AppLayout.theme

    // A mode or a picture type was picked; the other half is the current one.
    signal changed(string mode, string content)
    // The comparison button was pressed.
    signal compare()

    readonly property bool supported: controller ? controller.supported : false
    readonly property string mode: controller ? controller.mode : "off"
    readonly property string content: controller ? controller.content : "automatic"
    readonly property bool enhancing: mode !== "off"

    readonly property var modes: [
        { kind: "mode", name: "off", label: "关闭" },
        { kind: "mode", name: "automatic", label: "自动" },
        { kind: "mode", name: "economy", label: "省电增强" },
        { kind: "mode", name: "quality", label: "清晰优先" }
    ]
    readonly property var contents: [
        { kind: "content", name: "automatic", label: "自动" },
        { kind: "content", name: "general", label: "通用／真人" },
        { kind: "content", name: "animation", label: "动漫／AI 动漫" }
    ]

    function selected(choice) {
        return choice.kind === "mode" ? choice.name === mode : choice.name === content
    }
    function available(choice) {
        return !busy && (supported || (choice.kind === "mode" && choice.name === "off"))
    }
    function pick(choice) {
        if (!available(choice))
            return
        if (choice.kind === "mode")
            changed(choice.name, content)
        else
            changed(mode, choice.name)
    }

    spacing: theme.spacingMedium

    component Chip: T.Button {
        id: chip
        required property var modelData
        objectName: "enhancement-" + modelData.kind + "-" + modelData.name
        readonly property bool selected: panel.selected(modelData)
        text: modelData.label
        enabled: panel.available(modelData)
        focusPolicy: Qt.StrongFocus
        leftPadding: 14
        rightPadding: 14
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: 36
        font.pixelSize: 14
        font.capitalization: Font.MixedCase
        opacity: enabled ? 1 : 0.5
        onClicked: panel.pick(modelData)
        contentItem: AppText {
            text: chip.text
            font: chip.font
            color: chip.selected ? panel.theme.onPrimary : panel.theme.onSurface
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 18
            color: chip.selected ? panel.theme.primary
                 : chip.hovered || chip.activeFocus ? panel.theme.surfaceContainerHighest : "transparent"
            border.width: chip.activeFocus ? 2 : 1
            border.color: chip.selected ? panel.theme.primary : panel.theme.outline
        }
    }

    component RemoteChoice: RemoteButton {
        required property var modelData
        objectName: "enhancement-" + modelData.kind + "-" + modelData.name
        label: modelData.label
        selected: panel.selected(modelData)
        hasAction: panel.available(modelData)
        outlined: true
        leftPadding: 18
        rightPadding: 18
        topPadding: 10
        bottomPadding: 10
        onActivated: panel.pick(modelData)
    }

    component Note: AppLabel {
        width: panel.width
        wrapMode: Text.Wrap
        color: panel.theme.onSurfaceVariant
        font.pixelSize: panel.television ? 15 : 13
        visible: text !== ""
    }

    AppLabel {
        objectName: "enhancementTitle"
        text: "画质增强"
        color: panel.theme.onSurface
        font.pixelSize: panel.television ? 18 : 15
        font.bold: true
    }

    Flow {
        objectName: "enhancementModes"
        width: panel.width
        spacing: panel.theme.spacing
        Repeater {
            model: panel.modes
            delegate: panel.television ? remoteChoice : chipChoice
        }
    }

    Note {
        objectName: "enhancementExplanation"
        text: panel.enhancing
              ? "自动按画面和设备选择增强；省电使用轻量缩放；清晰优先允许更高负载。建议先选择源站高清画质。"
              : "默认关闭，不改变视频输出；开启后再配置画面类型和原画对比。"
    }

    AppLabel {
        visible: panel.enhancing
        text: "画面类型"
        color: panel.theme.onSurface
        font.pixelSize: panel.television ? 17 : 14
        font.bold: true
    }

    Flow {
        objectName: "enhancementContents"
        visible: panel.enhancing
        width: panel.width
        spacing: panel.theme.spacing
        Repeater {
            model: panel.enhancing ? panel.contents : []
            delegate: panel.television ? remoteChoice : chipChoice
        }
    }

    Note {
        objectName: "enhancementContentNote"
        visible: panel.enhancing
        text: panel.content === "automatic"
              ? (panel.controller ? panel.controller.contentLabel : "") + "；分类不准确时可手动切换。"
              : "动漫档适用于动画和 AI 动漫；写实 AI 画面建议使用通用档。"
    }

    AppLabel {
        objectName: "enhancement-status"
        visible: panel.enhancing || !panel.supported
        width: panel.width
        wrapMode: Text.Wrap
        text: panel.controller ? panel.controller.status : ""
        color: panel.theme.onSurface
        font.pixelSize: panel.television ? 16 : 14
    }

    Note {
        objectName: "enhancementDetail"
        visible: panel.enhancing && text !== ""
        text: panel.controller ? panel.controller.detail : ""
    }

    Loader {
        visible: panel.enhancing
        active: panel.enhancing
        sourceComponent: panel.television ? remoteCompare : outlinedCompare
    }

    Component {
        id: chipChoice
        Chip {}
    }

    Component {
        id: remoteChoice
        RemoteChoice {}
    }

    Component {
        id: outlinedCompare
        T.Button {
            id: button
            objectName: "enhancement-compare"
            readonly property bool comparing: panel.controller ? panel.controller.comparing : false
            text: comparing ? "恢复增强" : "原画对比"
            enabled: (panel.controller ? panel.controller.canCompare : false) && !panel.busy
            focusPolicy: Qt.StrongFocus
            leftPadding: 16
            rightPadding: 16
            implicitWidth: implicitContentWidth + leftPadding + rightPadding
            implicitHeight: 40
            opacity: enabled ? 1 : 0.5
            onClicked: panel.compare()
            contentItem: Row {
                spacing: panel.theme.spacing
                AppIcon {
                    glyph: Icons.compare
                    size: 20
                    color: panel.theme.primary
                    anchors.verticalCenter: parent.verticalCenter
                }
                AppText {
                    text: button.text
                    font.pixelSize: 14
                    color: panel.theme.primary
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            background: Rectangle {
                radius: 20
                color: button.hovered || button.activeFocus ? panel.theme.surfaceContainerHighest : "transparent"
                border.width: button.activeFocus ? 2 : 1
                border.color: panel.theme.outline
            }
        }
    }

    Component {
        id: remoteCompare
        RemoteButton {
            objectName: "enhancement-compare"
            readonly property bool comparing: panel.controller ? panel.controller.comparing : false
            label: comparing ? "恢复增强" : "原画对比"
            glyph: Icons.compare
            outlined: true
            leftPadding: 18
            rightPadding: 18
            topPadding: 10
            bottomPadding: 10
            hasAction: (panel.controller ? panel.controller.canCompare : false) && !panel.busy
            onActivated: panel.compare()
        }
    }
}
