import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.Ui

// "关于Kavelin", shown by the dialog host: the name, the version and what the application keeps where.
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

        Label {
            objectName: "aboutTitle"
            text: "关于Kavelin"
            color: about.theme.onSurface
            font.pixelSize: about.theme.fontSizeTitle
            font.weight: Font.DemiBold
        }
        Label {
            objectName: "aboutVersion"
            text: "Kavelin " + about.version
            color: about.theme.onSurfaceVariant
            font.pixelSize: about.theme.fontSizeBody
        }
        Label {
            objectName: "aboutText"
            Layout.fillWidth: true
            text: "独立运行，打开即可浏览和播放。观看记录与追剧收藏保存在当前设备。"
            wrapMode: Text.Wrap
            color: about.theme.onSurface
            font.pixelSize: about.theme.fontSizeBody
        }
        AppButton {
            objectName: "aboutClose"
            Layout.alignment: Qt.AlignRight
            text: "关闭"
            focus: true
            onClicked: Dialogs.answer(about.request, true)
        }
    }
}
