import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.Ui

// The content of the dialog "筛选下载合集", shown by the dialog host: one chip per task status and per drama
// status, starting from the filters in force. A chip changes only the dialog's choice; "应用" answers with both
// choices, "取消" and every other way of closing answer nothing.
FocusScope {
    id: dialog

    // The request it answers and the filters it starts from, given by the host.
    property int request: 0
    property string status: "all"
    property string dramaStatus: ""
    property string chosenStatus: status
    property string chosenDramaStatus: dramaStatus
    readonly property AppThemeData theme: AppLayout.theme
    readonly property bool television: AppLayout.television

    readonly property var statuses: [
        { value: "all", label: "全部任务" },
        { value: "pending", label: "未完成" },
        { value: "active", label: "进行中" },
        { value: "paused", label: "已暂停" },
        { value: "failed", label: "失败" },
        { value: "completed", label: "已下载" },
        { value: "archived", label: "已保留视频" }
    ]
    readonly property var dramaStatuses: [
        { value: "", label: "全部" },
        { value: "ongoing", label: "连载中" },
        { value: "finished", label: "已完结" }
    ]

    implicitWidth: 420
    implicitHeight: column.implicitHeight

    // A choice chip: outlined, filled with a check while chosen; in television mode the remote's filled chip.
    component Chip: RemoteTarget {
        id: chip
        property string label

        hasAction: true
        remote: dialog.television
        inset: dialog.television ? 4 : 0
        borderWidth: dialog.television ? 3 : 0
        radius: dialog.television ? theme.radiusLarge : 8
        semanticLabel: label
        Accessible.checkable: true
        Accessible.checked: selected

        Item {
            implicitWidth: row.implicitWidth
            implicitHeight: dialog.television ? 44 : 32

            Row {
                id: row
                anchors.verticalCenter: parent.verticalCenter
                leftPadding: dialog.television ? 18 : (chip.selected ? 8 : 16)
                rightPadding: dialog.television ? 18 : 16
                spacing: 8

                AppIcon {
                    visible: chip.selected
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: Icons.check
                    size: 18
                    color: labelText.color
                }
                AppText {
                    id: labelText
                    anchors.verticalCenter: parent.verticalCenter
                    text: chip.label
                    font.pixelSize: dialog.television ? 17 : dialog.theme.fontSizeBody
                    font.weight: chip.selected && !dialog.television ? Font.DemiBold : Font.Normal
                    color: dialog.television ? (chip.selected ? dialog.theme.onSelectedFill : dialog.theme.onSurface)
                         : chip.selected ? dialog.theme.onSecondaryContainer : dialog.theme.onSurfaceVariant
                }
            }
        }

        Rectangle {
            z: -1
            anchors.fill: parent
            visible: !dialog.television
            radius: chip.radius
            color: chip.selected ? dialog.theme.secondaryContainer : "transparent"
            border.width: chip.visualFocus ? 2 : chip.selected ? 0 : 1
            border.color: chip.visualFocus ? dialog.theme.primary : dialog.theme.outlineVariant

            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                visible: chip.hovered || chip.down
                color: dialog.theme.onSurface
                opacity: chip.down ? 0.12 : 0.08
            }
        }
    }

    ColumnLayout {
        id: column
        width: dialog.width
        spacing: dialog.theme.spacingMedium

        AppText {
            objectName: "download-filters-title"
            text: "筛选下载合集"
            color: dialog.theme.onSurface
            font.pixelSize: dialog.theme.fontSizeTitle
            font.weight: Font.DemiBold
        }
        AppText {
            text: "任务状态"
            color: dialog.theme.onSurface
            font.pixelSize: dialog.theme.fontSizeBody
            font.weight: Font.DemiBold
        }
        Flow {
            Layout.fillWidth: true
            spacing: dialog.theme.spacingSmall
            Repeater {
                model: dialog.statuses
                Chip {
                    required property var modelData
                    objectName: "download-filter-status-" + modelData.value
                    label: modelData.label
                    selected: dialog.chosenStatus === modelData.value
                    // The remote focus starts on the status in force.
                    focus: dialog.status === modelData.value
                    onActivated: dialog.chosenStatus = modelData.value
                }
            }
        }
        AppText {
            text: "剧集状态"
            color: dialog.theme.onSurface
            font.pixelSize: dialog.theme.fontSizeBody
            font.weight: Font.DemiBold
            Layout.topMargin: dialog.theme.spacingSmall
        }
        Flow {
            Layout.fillWidth: true
            spacing: dialog.theme.spacingSmall
            Repeater {
                model: dialog.dramaStatuses
                Chip {
                    required property var modelData
                    objectName: "download-filter-drama-" + (modelData.value.length > 0 ? modelData.value : "all")
                    label: modelData.label
                    selected: dialog.chosenDramaStatus === modelData.value
                    onActivated: dialog.chosenDramaStatus = modelData.value
                }
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: dialog.theme.spacing
            spacing: dialog.theme.spacingMedium
            AppButton {
                objectName: "download-filters-cancel"
                flat: true
                text: "取消"
                onClicked: Dialogs.dismiss(dialog.request)
            }
            AppButton {
                objectName: "download-filters-apply"
                highlighted: true
                text: "应用"
                onClicked: Dialogs.answer(dialog.request, { status: dialog.chosenStatus, dramaStatus: dialog.chosenDramaStatus })
            }
        }
    }
}
