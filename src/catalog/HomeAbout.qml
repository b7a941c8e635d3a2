import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.Ui

// "关于Kavelin", shown by the dialog host: the name, the version, what the application keeps where, and on request
// the licences of what it ships, as the licence registry holds them.
FocusScope {
    id: about

    // The request it answers and the version shown, both given by the host.
    property int request: 0
    property string version: ""
    readonly property AppThemeData theme: AppLayout.theme

    implicitWidth: 360
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        width: parent.width
        spacing: about.theme.spacingMedium

        AppLabel {
            objectName: "aboutTitle"
            text: "关于Kavelin"
            color: about.theme.onSurface
            font.pixelSize: about.theme.fontSizeTitle
            font.weight: Font.DemiBold
        }
        AppLabel {
            objectName: "aboutVersion"
            text: "Kavelin " + about.version
            color: about.theme.onSurfaceVariant
            font.pixelSize: about.theme.fontSizeBody
        }
        AppLabel {
            objectName: "aboutText"
            Layout.fillWidth: true
            text: "独立运行，打开即可浏览和播放。观看记录与追剧收藏保存在当前设备。"
            wrapMode: Text.Wrap
            color: about.theme.onSurface
            font.pixelSize: about.theme.fontSizeBody
        }
        ListView {
            id: licenses
            objectName: "aboutLicenses"
            visible: false
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, 320)
            clip: true
            spacing: about.theme.spacingMedium
            boundsBehavior: Flickable.StopAtBounds
            model: visible ? Licenses.entries() : []
            ScrollBar.vertical: ScrollBar {}

            delegate: ColumnLayout {
                required property var modelData
                required property int index
                objectName: "aboutLicense-" + index
                width: ListView.view.width
                spacing: about.theme.spacingXSmall
                AppLabel {
                    objectName: "aboutLicensePackages"
                    Layout.fillWidth: true
                    text: modelData.packages
                    wrapMode: Text.Wrap
                    color: about.theme.onSurface
                    font.pixelSize: about.theme.fontSizeBody
                    font.weight: Font.DemiBold
                }
                AppLabel {
                    objectName: "aboutLicenseText"
                    Layout.fillWidth: true
                    text: modelData.text
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    color: about.theme.onSurfaceVariant
                    font.pixelSize: 12
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            AppButton {
                objectName: "aboutShowLicenses"
                flat: true
                text: licenses.visible ? "收起许可" : "查看许可"
                onClicked: licenses.visible = !licenses.visible
            }
            Item {
                Layout.fillWidth: true
            }
            AppButton {
                objectName: "aboutClose"
                text: "关闭"
                focus: true
                onClicked: Dialogs.answer(about.request, true)
            }
        }
    }
}
