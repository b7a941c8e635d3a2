import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.App
import Kavelin.Store
import Kavelin.Ui

// "下载目录与空间": what the downloads take and where they are; the administrator can move them elsewhere.
ScreenFrame {
    id: page
    objectName: "storageScreen"
    title: "下载目录与空间"

    property LocalStore store
    property AppRepository repository
    readonly property alias controller: controller

    // A move must not lose its page: back is refused while it runs.
    handlesBack: controller.moving

    StorageController {
        id: controller
        objectName: "controller"
        store: page.store
        repository: page.repository
    }

    Component.onCompleted: controller.refresh()

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * page.theme.spacingXLarge
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: column
            width: Math.min(flick.width - 2 * page.theme.spacingLarge, 720)
            x: (flick.width - width) / 2
            y: page.theme.spacingXLarge
            spacing: page.theme.spacingMedium

            ColumnLayout {
                objectName: "figures"
                visible: controller.hasStats
                Layout.fillWidth: true
                spacing: page.theme.spacingSmall

                AppLabel {
                    objectName: "used"
                    text: controller.used
                    color: page.theme.onSurface
                    font.pixelSize: Math.round(page.theme.fontSizeTitle * 1.6)
                    font.weight: Font.DemiBold
                }
                AppLabel {
                    objectName: "remaining"
                    text: controller.remaining
                    color: page.theme.onSurfaceVariant
                    font.pixelSize: page.theme.fontSizeBody
                }
                AppLabel {
                    Layout.topMargin: page.theme.spacingMedium
                    text: "当前下载目录"
                    color: page.theme.onSurface
                    font.pixelSize: page.theme.fontSizeBody
                    font.weight: Font.DemiBold
                }
                TextEdit {
                    textFormat: TextEdit.PlainText
                    objectName: "directory"
                    Layout.fillWidth: true
                    text: controller.directory
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    color: page.theme.onSurfaceVariant
                    selectionColor: page.theme.primaryContainer
                    selectedTextColor: page.theme.onPrimaryContainer
                    font.pixelSize: page.theme.fontSizeBody
                }
                AppButton {
                    objectName: "copyPath"
                    flat: true
                    glyph: Icons.copy
                    text: "复制路径"
                    onClicked: controller.copyPath()
                }
                AppLabel {
                    Layout.fillWidth: true
                    text: "在下载页删除不需要的分集，在本地媒体页删除合并成品或 Emby 导出，可释放空间。"
                    wrapMode: Text.Wrap
                    color: page.theme.onSurfaceVariant
                    font.pixelSize: page.theme.fontSizeSmall
                }
            }

            ProgressBar {
                objectName: "progress"
                Layout.fillWidth: true
                visible: controller.busy
                indeterminate: true
            }

            AppLabel {
                objectName: "movingText"
                visible: controller.moving
                text: "正在迁移，请保持应用运行…"
                color: page.theme.onSurface
                font.pixelSize: page.theme.fontSizeBody
            }

            AppLabel {
                objectName: "errorText"
                Layout.fillWidth: true
                visible: controller.error.length > 0
                text: controller.error
                wrapMode: Text.Wrap
                color: page.theme.error
                font.pixelSize: page.theme.fontSizeBody
            }

            RowLayout {
                Layout.topMargin: page.theme.spacingMedium
                spacing: page.theme.spacingMedium

                AppButton {
                    objectName: "moveButton"
                    visible: controller.canMove
                    highlighted: true
                    glyph: Icons.folderMove
                    text: "更改并迁移目录"
                    enabled: !controller.moving
                    onClicked: controller.move()
                }
                AppButton {
                    objectName: "refreshButton"
                    flat: true
                    glyph: Icons.refresh
                    text: "刷新用量"
                    enabled: !controller.moving
                    onClicked: controller.refresh()
                }
            }
        }
    }
}
