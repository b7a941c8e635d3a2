import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.Ui
import Kavelin.Media

// "选集": the episodes and quality to download of one drama. It offers the initial selection; leaving the page
// chooses nothing.
ScreenFrame {
    id: page
    objectName: "downloadPicker"
    title: "选集"

    // What to offer, as MediaPages opens the page.
    required property downloadPickerRequest request
    readonly property alias controller: controller

    DownloadPickerController {
        id: controller
        detail: page.request.detail
        preferences: page.request.preferences
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * page.theme.spacingXLarge, 560)
        spacing: page.theme.spacingLarge

        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: controller.count > 0 ? "已选 " + controller.count + " 集 · " + controller.qualityLabel
                                       : "没有可下载的分集"
            font.pixelSize: page.theme.fontSizeTitle
            color: page.theme.onSurface
        }
        AppButton {
            objectName: "download-submit"
            Layout.alignment: Qt.AlignHCenter
            highlighted: true
            enabled: controller.count > 0
            glyph: Icons.download
            text: "加入下载"
            onClicked: controller.submit()
        }
    }
}
