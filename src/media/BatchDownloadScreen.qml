import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.Ui
import Kavelin.Media

// "批量下载": the dramas picked on the home screen, read at once, then added as downloads at the chosen quality.
ScreenFrame {
    id: screen
    objectName: "batchDownloadScreen"
    title: "批量下载"

    // The dramas, as MediaPages opens the page.
    required property batchDownloadRequest request
    required property AppRepository repository
    required property QtObject store
    readonly property alias controller: controller

    BatchDownloadController {
        id: controller
        objectName: "controller"
        repository: screen.repository
        store: screen.store
        dramas: screen.request.dramas
    }

    // The stop button and the ones that follow a step share one place: a focus left on the page when one of them
    // hid goes to the button shown there now, so that the remote keeps a control.
    readonly property bool running: controller.running
    onRunningChanged: Qt.callLater(screen.keepButtonFocus)
    function keepButtonFocus() {
        const focused = screen.Window.activeFocusItem
        if (focused !== null && focused !== screen && !(focused === screen.contentItem))
            return
        const next = [stopButton, submitButton, openButton, retryButton].find(b => b.visible && b.enabled)
        if (next)
            next.forceActiveFocus()
    }

    StatusPanel {
        objectName: "batch-denied"
        anchors.fill: parent
        visible: !controller.valid
        title: controller.refusal !== "" ? controller.refusal : "下载权限已变更"
        message: "请返回后重新选择短剧。"
        icon: Icons.download
    }

    ProgressBar {
        objectName: "batch-progress"
        anchors.top: parent.top
        width: parent.width
        visible: controller.valid && controller.running
        indeterminate: true
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: screen.theme.spacing
        anchors.bottomMargin: screen.theme.spacingLarge
        anchors.leftMargin: Math.max(screen.theme.spacingLarge, (parent.width - 1000) / 2)
        anchors.rightMargin: anchors.leftMargin
        visible: controller.valid
        spacing: screen.theme.spacing

        ListView {
            id: list
            objectName: "batch-dramas"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: screen.theme.spacingXSmall
            boundsBehavior: Flickable.StopAtBounds
            // The arrows move the remote's focus between the cards' controls, not the list's current row.
            keyNavigationEnabled: false
            model: controller.rows
            ScrollIndicator.vertical: ScrollIndicator {}

            header: ColumnLayout {
                width: list.width
                spacing: screen.theme.spacing

                // Controls the user moved no longer follow their bindings; they are set back from the model.
                Connections {
                    target: controller
                    function onChanged() {
                        if (quality.currentIndex !== controller.qualityIndex)
                            quality.currentIndex = controller.qualityIndex
                        vip.checked = controller.includeVip
                    }
                }

                AppLabel {
                    objectName: "batch-heading"
                    topPadding: screen.theme.spacing
                    text: controller.heading
                    font.pixelSize: screen.theme.fontSizeTitle
                    font.weight: Font.DemiBold
                    color: screen.theme.onSurface
                }
                AppLabel {
                    Layout.fillWidth: true
                    text: "先读取分集，再加入下载。默认选择非 VIP 集，已有任务自动跳过。"
                    wrapMode: Text.Wrap
                    font.pixelSize: screen.theme.fontSizeSmall
                    color: screen.theme.onSurfaceVariant
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: screen.theme.spacingMedium
                    AppLabel {
                        text: "下载画质"
                        font.pixelSize: screen.theme.fontSizeBody
                        color: screen.theme.onSurface
                    }
                    AppComboBox {
                        id: quality
                        objectName: "batch-download-quality"
                        Layout.preferredWidth: 200
                        enabled: !controller.locked
                        model: controller.qualities
                        textRole: "label"
                        valueRole: "value"
                        currentIndex: controller.qualityIndex
                        onActivated: controller.setQuality(currentValue)
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: screen.theme.spacing
                    AppCheckBox {
                        id: vip
                        objectName: "batch-include-vip"
                        enabled: !controller.locked
                        checked: controller.includeVip
                        onToggled: controller.setIncludeVip(checked)
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        AppLabel {
                            text: "包含 VIP 分集"
                            font.pixelSize: screen.theme.fontSizeBody
                            color: vip.enabled ? screen.theme.onSurface : screen.theme.onSurfaceVariant
                        }
                        AppLabel {
                            text: "VIP 集可能只能下载试看内容"
                            font.pixelSize: screen.theme.fontSizeSmall
                            color: screen.theme.onSurfaceVariant
                        }
                    }
                }
                AppLabel {
                    objectName: "batch-message"
                    Layout.fillWidth: true
                    visible: controller.message !== ""
                    text: controller.message
                    wrapMode: Text.Wrap
                    font.pixelSize: screen.theme.fontSizeSmall
                    color: screen.theme.error
                }
                AppLabel {
                    objectName: "batch-current"
                    Layout.fillWidth: true
                    visible: controller.currentLine !== ""
                    text: controller.currentLine
                    elide: Text.ElideRight
                    font.pixelSize: screen.theme.fontSizeBody
                    color: screen.theme.primary
                }
                Item { implicitHeight: screen.theme.spacingXSmall }
            }

            delegate: Rectangle {
                id: card
                required property int index
                required property string key
                required property var entry

                objectName: key
                width: list.width
                implicitHeight: cardRow.implicitHeight + 2 * screen.theme.spacing
                radius: screen.theme.radiusMedium
                color: screen.theme.surfaceContainerLow

                RowLayout {
                    id: cardRow
                    anchors.fill: parent
                    anchors.margins: screen.theme.spacing
                    spacing: screen.theme.spacing
                    AppCheckBox {
                        objectName: "batch-select"
                        enabled: !controller.locked
                        checked: card.entry.selected
                        onToggled: {
                            controller.select(card.index, checked)
                            checked = Qt.binding(() => card.entry.selected)
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        AppLabel {
                            Layout.fillWidth: true
                            text: card.entry.title
                            elide: Text.ElideRight
                            font.pixelSize: screen.theme.fontSizeBody
                            font.weight: Font.DemiBold
                            color: screen.theme.onSurface
                        }
                        AppLabel {
                            objectName: "batch-subtitle"
                            Layout.fillWidth: true
                            text: card.entry.subtitle
                            elide: Text.ElideRight
                            font.pixelSize: screen.theme.fontSizeSmall
                            color: card.entry.failed ? screen.theme.error : screen.theme.onSurfaceVariant
                        }
                    }
                }
            }
        }

        AppLabel {
            objectName: "batch-summary"
            Layout.fillWidth: true
            text: controller.summary
            wrapMode: Text.Wrap
            font.pixelSize: screen.theme.fontSizeSmall
            color: screen.theme.onSurfaceVariant
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: screen.theme.spacing

            AppButton {
                id: stopButton
                objectName: "batch-stop"
                visible: controller.running
                flat: true
                text: controller.stopLabel
                enabled: controller.stopEnabled
                onClicked: controller.stop()
            }
            AppButton {
                id: retryButton
                objectName: "batch-retry"
                visible: !controller.running && controller.canRetry
                flat: true
                text: "读取剩余 / 重试"
                onClicked: controller.retry()
            }
            AppButton {
                id: openButton
                objectName: "batch-open-downloads"
                visible: !controller.running && controller.canOpenDownloads
                text: "查看下载"
                onClicked: controller.openDownloads()
            }
            AppButton {
                id: submitButton
                objectName: "submit-batch-downloads"
                visible: !controller.running
                highlighted: true
                glyph: Icons.download
                text: controller.submitLabel
                enabled: controller.canSubmit
                onClicked: controller.submit()
            }
        }
    }
}
