import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.Ui
import Kavelin.Media

// "下载选集": the episodes and the quality to download of one drama. Leaving the page chooses nothing. The compact
// form is a panel without an app bar.
ScreenFrame {
    id: page
    objectName: "downloadPicker"
    title: "下载选集"

    // What to offer, as MediaPages opens the page.
    required property downloadPickerRequest request
    readonly property alias controller: controller
    readonly property bool compact: request.compact

    header.visible: !compact
    background: Rectangle { color: page.compact ? page.theme.surface : page.theme.pageBackground }

    DownloadPickerController {
        id: controller
        detail: page.request.detail
        preferences: page.request.preferences
    }

    // The drop-down no longer follows its binding once chosen from; it is set back from the controller.
    Connections {
        target: controller
        function onChanged() { quality.currentIndex = controller.qualityIndex }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: page.compact ? page.theme.spacing : page.theme.spacingLarge
        anchors.bottomMargin: page.compact ? page.theme.spacing : page.theme.spacingLarge
        anchors.leftMargin: Math.max(page.compact ? page.theme.spacing : page.theme.spacingLarge, (parent.width - 1000) / 2)
        anchors.rightMargin: anchors.leftMargin
        spacing: page.compact ? page.theme.spacingSmall : page.theme.spacing

        RowLayout {
            Layout.fillWidth: true
            spacing: page.theme.spacing
            AppLabel {
                objectName: "picker-title"
                Layout.fillWidth: true
                text: page.compact ? "下载选集" : page.request.detail.drama.title
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: page.theme.fontSizeBody + 2
                font.weight: Font.Bold
                color: page.theme.onSurface
            }
            AppLabel {
                objectName: "picker-count"
                text: "已选 " + controller.count
                font.pixelSize: page.theme.fontSizeSmall
                color: page.theme.onSurfaceVariant
            }
        }

        Flow {
            Layout.fillWidth: true
            spacing: page.theme.spacingSmall
            AppButton {
                objectName: "select-all"
                text: "全选"
                enabled: !controller.busy
                onClicked: controller.selectAll()
            }
            AppButton {
                objectName: "clear-selection"
                text: page.compact ? "清空" : "取消全选"
                enabled: !controller.busy && controller.count > 0
                onClicked: controller.clear()
            }
            AppButton {
                objectName: "select-free"
                text: "仅非 VIP"
                enabled: !controller.busy
                onClicked: controller.selectNonVip()
            }
            AppLabel {
                height: quality.height
                verticalAlignment: Text.AlignVCenter
                leftPadding: page.theme.spacing
                text: "画质"
                font.pixelSize: page.theme.fontSizeBody
                color: page.theme.onSurface
            }
            AppComboBox {
                id: quality
                objectName: "download-quality"
                width: 160
                enabled: !controller.busy
                model: controller.qualities
                textRole: "label"
                valueRole: "value"
                currentIndex: controller.qualityIndex
                onActivated: controller.quality = currentValue === undefined ? 0 : currentValue
            }
        }

        AppLabel {
            Layout.fillWidth: true
            text: "保存源站原始视频；指定画质不可用时自动使用可用版本。"
            wrapMode: Text.Wrap
            font.pixelSize: page.theme.fontSizeSmall
            color: page.theme.onSurfaceVariant
        }
        AppLabel {
            objectName: "vip-hint"
            Layout.fillWidth: true
            visible: controller.vipSelected
            text: "已选 VIP 集可能只能下载试看内容。"
            wrapMode: Text.Wrap
            font.pixelSize: page.theme.fontSizeSmall
            color: page.theme.primary
        }

        EpisodeBrowser {
            objectName: "picker-episodes"
            Layout.fillWidth: true
            Layout.fillHeight: true
            episodes: page.request.detail.episodes
            selectedEpisodes: controller.selected
            keyPrefix: "download-episode"
            title: "选集"
            compact: page.compact
            onSelected: (index) => controller.toggle(index)
        }

        AppButton {
            objectName: "enqueue-downloads"
            Layout.fillWidth: true
            highlighted: true
            enabled: controller.canSubmit
            glyph: controller.busy ? "" : Icons.download
            text: controller.busy ? "正在加入下载…" : "加入下载 · " + controller.count + " 集"
            onClicked: controller.submit()

            BusyIndicator {
                anchors.verticalCenter: parent.verticalCenter
                x: parent.width / 2 - parent.contentItem.implicitWidth / 2 - width - page.theme.spacingXSmall
                width: 20
                height: 20
                visible: controller.busy
                running: visible
            }
        }
    }
}
