import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.App
import Kavelin.Store
import Kavelin.Ui

// "网络与资源": the core's network and resource settings, for the administrator. Nothing applies until "保存".
ScreenFrame {
    id: page
    objectName: "resourceSettingsScreen"
    title: "网络与资源"

    property LocalStore store
    property AppRepository repository
    readonly property alias controller: controller

    ResourceSettingsController {
        id: controller
        objectName: "controller"
        store: page.store
        repository: page.repository
    }

    Component.onCompleted: controller.reload()

    actions: [
        AppButton {
            objectName: "saveButton"
            text: "保存"
            flat: true
            enabled: controller.canSave
            onClicked: controller.save()
        }
    ]

    // A choice of the counts 1 to 6 (see ResourceSettingsController::count); a value outside them shows as it is.
    component CountChoice: ColumnLayout {
        id: choice
        property var count
        spacing: page.theme.spacingXSmall
        Layout.fillWidth: true

        AppLabel {
            text: choice.count.label
            color: page.theme.onSurfaceVariant
            font.pixelSize: page.theme.fontSizeSmall
        }
        AppComboBox {
            objectName: choice.count.field
            Layout.fillWidth: true
            model: choice.count.values
            currentIndex: choice.count.index
            displayText: choice.count.text
            enabled: !controller.saving
            onActivated: index => controller.pickCount(choice.count.field, choice.count.values[index])
        }
    }

    StatusPanel {
        objectName: "adminPanel"
        anchors.fill: parent
        visible: !controller.allowed
        icon: Icons.lock
        title: "需要管理员权限"
        message: "请返回后切换管理员。"
    }

    ProgressCircle {
        objectName: "loadingSpinner"
        anchors.centerIn: parent
        visible: controller.allowed && !controller.loaded && controller.error.length === 0
    }

    StatusPanel {
        objectName: "failurePanel"
        anchors.fill: parent
        visible: controller.allowed && !controller.loaded && controller.error.length > 0
        icon: Icons.settings
        title: "无法读取设置"
        message: controller.error
        retryVisible: true
        onRetryRequested: controller.reload()
    }

    Flickable {
        id: flick
        objectName: "form"
        anchors.fill: parent
        visible: controller.allowed && controller.loaded
        contentWidth: width
        contentHeight: form.implicitHeight + 2 * page.theme.spacingXLarge
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: form
            width: Math.min(flick.width - 2 * page.theme.spacingLarge, 720)
            x: (flick.width - width) / 2
            y: page.theme.spacingXLarge
            spacing: page.theme.spacingMedium

            ProgressBar {
                objectName: "savingProgress"
                Layout.fillWidth: true
                visible: controller.saving
                indeterminate: true
            }

            AppLabel {
                objectName: "warning"
                Layout.fillWidth: true
                visible: controller.warning.length > 0
                text: controller.warning
                wrapMode: Text.Wrap
                color: page.theme.tertiary
                font.pixelSize: page.theme.fontSizeBody
            }

            ColumnLayout {
                spacing: page.theme.spacingXSmall
                Layout.fillWidth: true

                AppLabel {
                    text: "连接方式"
                    color: page.theme.onSurfaceVariant
                    font.pixelSize: page.theme.fontSizeSmall
                }
                AppComboBox {
                    id: mode
                    objectName: "proxyMode"
                    Layout.fillWidth: true
                    textRole: "text"
                    valueRole: "value"
                    model: [{text: "自动", value: "auto"}, {text: "直连", value: "direct"}, {text: "手动代理", value: "manual"}]
                    currentIndex: indexOfValue(controller.proxyMode)
                    // A mode the core knows and this page does not is shown by its name.
                    displayText: currentIndex >= 0 ? currentText : controller.proxyMode
                    enabled: !controller.saving
                    onActivated: controller.proxyMode = currentValue
                }
            }

            AppLabel {
                objectName: "systemProxyStatus"
                Layout.fillWidth: true
                visible: controller.proxyMode === "auto"
                text: controller.systemProxyStatus.length > 0 ? controller.systemProxyStatus
                                                               : "使用系统静态代理；未配置时使用环境变量或直连。"
                wrapMode: Text.Wrap
                color: page.theme.onSurfaceVariant
                font.pixelSize: page.theme.fontSizeBody
            }

            ColumnLayout {
                visible: controller.proxyMode === "manual"
                spacing: page.theme.spacingXSmall
                Layout.fillWidth: true

                AppTextField {
                    id: proxyField
                    objectName: "proxyUrl"
                    Layout.fillWidth: true
                    label: "代理地址"
                    placeholderText: "http://127.0.0.1:7890"
                    text: controller.proxyUrl
                    echoMode: controller.showProxy ? TextInput.Normal : TextInput.Password
                    passwordCharacter: "•"
                    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    rightPadding: eye.width + page.theme.spacingSmall
                    // Editable while saving: the address is only read when the next save starts.
                    onTextEdited: controller.proxyUrl = text

                    AppIconButton {
                        id: eye
                        objectName: "proxyEye"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        glyph: controller.showProxy ? Icons.eyeOff : Icons.eye
                        ToolTip.text: controller.showProxy ? "隐藏代理地址" : "显示代理地址"
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        onClicked: controller.showProxy = !controller.showProxy
                    }
                }
                AppLabel {
                    Layout.fillWidth: true
                    text: "支持 HTTP、HTTPS、SOCKS5；仅保存在本机，不进入配置备份。"
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    color: page.theme.onSurfaceVariant
                    font.pixelSize: page.theme.fontSizeSmall
                }
            }

            CountChoice { count: controller.catalogConcurrency }

            ColumnLayout {
                spacing: page.theme.spacingXSmall
                Layout.fillWidth: true

                AppLabel {
                    objectName: "intervalText"
                    text: "目录请求间隔 · " + controller.catalogIntervalMs + " 毫秒"
                    color: page.theme.onSurface
                    font.pixelSize: page.theme.fontSizeBody
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: page.theme.spacingMedium
                    AppSlider {
                        id: interval
                        objectName: "intervalSlider"
                        Layout.fillWidth: true
                        from: 0
                        to: 5000
                        stepSize: 50
                        snapMode: Slider.SnapAlways
                        value: controller.catalogIntervalMs
                        enabled: !controller.saving
                        onMoved: controller.moveSlider(value)
                    }
                    AppLabel {
                        objectName: "intervalValue"
                        text: controller.catalogIntervalMs + " 毫秒"
                        color: page.theme.onSurfaceVariant
                        font.pixelSize: page.theme.fontSizeSmall
                    }
                }
            }

            CountChoice { count: controller.downloadConcurrency }

            RowLayout {
                Layout.fillWidth: true
                spacing: page.theme.spacingMedium
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: page.theme.spacingXSmall
                    AppLabel {
                        text: "按站源分类保存"
                        color: page.theme.onSurface
                        font.pixelSize: page.theme.fontSizeBody
                    }
                    AppLabel {
                        Layout.fillWidth: true
                        text: "新任务放入各站源的子目录，已有下载继续使用原位置。"
                        wrapMode: Text.Wrap
                        color: page.theme.onSurfaceVariant
                        font.pixelSize: page.theme.fontSizeSmall
                    }
                }
                AppSwitch {
                    objectName: "bySource"
                    checked: controller.downloadBySource
                    enabled: !controller.saving
                    onToggled: controller.downloadBySource = checked
                }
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
        }
    }
}
