import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kavelin.Ui

// The start-up view: a play mark and "正在打开Kavelin" while opening; the failure and "重新打开" after a failure.
Page {
    id: splash
    objectName: "splash"

    property string error: ""
    readonly property AppThemeData theme: AppLayout.theme
    signal retry()

    ColumnLayout {
        anchors.centerIn: parent
        anchors.margins: 32
        width: Math.min(parent.width - 64, 560)
        spacing: splash.theme.spacingXLarge

        AppLabel {
            Layout.alignment: Qt.AlignHCenter
            text: "\u25B6"
            font.pixelSize: splash.theme.splashMarkSize
            color: Material.accentColor
        }

        AppLabel {
            objectName: "splashText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.pointSize: splash.theme.splashTextPointSize
            text: splash.error.length > 0 ? splash.error : "正在打开Kavelin"
        }

        ProgressCircle {
            Layout.alignment: Qt.AlignHCenter
            visible: splash.error.length === 0
        }

        Button {
            objectName: "splashRetry"
            Layout.alignment: Qt.AlignHCenter
            visible: splash.error.length > 0
            highlighted: true
            text: "重新打开"
            onClicked: splash.retry()
        }
    }
}
