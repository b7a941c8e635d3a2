import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.App
import Kavelin.Store
import Kavelin.Ui

// "下载偏好": the active user's defaults for new downloads, written to the store at each change.
ScreenFrame {
    id: page
    objectName: "downloadPreferencesScreen"
    title: "下载偏好"

    property LocalStore store
    readonly property alias controller: controller

    DownloadPreferencesController {
        id: controller
        objectName: "controller"
        store: page.store
    }

    // A control the user moved no longer follows its binding: after each store notification, and after a
    // write that failed, it is set back from the store.
    Connections {
        target: controller
        function onChanged() {
            quality.currentIndex = controller.qualityIndex
            vip.checked = controller.includeVip
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * page.theme.spacingXLarge
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: column
            width: Math.min(flick.width - 2 * page.theme.spacingLarge, 680)
            x: (flick.width - width) / 2
            y: page.theme.spacingXLarge
            spacing: page.theme.spacingMedium

            ColumnLayout {
                Layout.fillWidth: true
                spacing: page.theme.spacingXSmall
                AppLabel {
                    text: "默认画质"
                    color: page.theme.onSurface
                    font.pixelSize: page.theme.fontSizeBody
                    font.weight: Font.DemiBold
                }
                AppLabel {
                    Layout.fillWidth: true
                    text: "指定画质不可用时，使用源站提供的可用版本。"
                    wrapMode: Text.Wrap
                    color: page.theme.onSurfaceVariant
                    font.pixelSize: page.theme.fontSizeSmall
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: page.theme.spacingXSmall
                AppLabel {
                    text: "下载画质"
                    color: page.theme.onSurfaceVariant
                    font.pixelSize: page.theme.fontSizeSmall
                }
                AppComboBox {
                    id: quality
                    objectName: "quality"
                    Layout.fillWidth: true
                    model: controller.qualities
                    textRole: "label"
                    valueRole: "value"
                    currentIndex: controller.qualityIndex
                    enabled: controller.canDownload
                    onActivated: index => controller.chooseQuality(controller.qualities[index].value)
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: page.theme.spacingMedium
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: page.theme.spacingXSmall
                    AppLabel {
                        text: "默认包含 VIP 集"
                        color: page.theme.onSurface
                        font.pixelSize: page.theme.fontSizeBody
                    }
                    AppLabel {
                        Layout.fillWidth: true
                        text: "VIP 集可能仅提供试看内容；下载前仍可调整选择。"
                        wrapMode: Text.Wrap
                        color: page.theme.onSurfaceVariant
                        font.pixelSize: page.theme.fontSizeSmall
                    }
                }
                AppSwitch {
                    id: vip
                    objectName: "includeVip"
                    checked: controller.includeVip
                    enabled: controller.canDownload
                    onToggled: controller.chooseIncludeVip(checked)
                }
            }

            AppLabel {
                Layout.fillWidth: true
                Layout.topMargin: page.theme.spacingMedium
                text: "偏好保存在当前用户中，应用于下载选集、批量下载和更新本剧。"
                wrapMode: Text.Wrap
                color: page.theme.onSurfaceVariant
                font.pixelSize: page.theme.fontSizeSmall
            }
        }
    }
}
