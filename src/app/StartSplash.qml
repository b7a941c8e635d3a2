import QtQuick
import Kavelin.Ui

// The splash of the first frame: the play mark, "正在打开Kavelin" and a turning progress arc, laid out as the
// start-up view lays out its own so that the hand-over does not move anything. The bare toolkit only: the first
// frame must not wait for the controls to load.
Column {
    id: splash

    property AppThemeData theme

    spacing: theme.spacingXLarge

    AppText {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "\u25B6"
        font.pixelSize: splash.theme.splashMarkSize
        color: splash.theme.primary
    }

    AppText {
        anchors.horizontalCenter: parent.horizontalCenter
        font.pointSize: splash.theme.splashTextPointSize
        text: "正在打开Kavelin"
        color: splash.theme.onSurface
    }

    // The size, stroke and colour of the controls' busy indicator.
    Item {
        anchors.horizontalCenter: parent.horizontalCenter
        width: splash.theme.touchTarget + 12
        height: width

        Canvas {
            id: arc
            objectName: "splashProgress"
            anchors.centerIn: parent
            width: splash.theme.touchTarget
            height: width
            readonly property color stroke: splash.theme.primary
            onStrokeChanged: requestPaint()
            onPaint: {
                const context = getContext("2d")
                context.reset()
                context.lineWidth = 4
                context.lineCap = "round"
                context.strokeStyle = stroke
                context.beginPath()
                context.arc(width / 2, height / 2, width / 2 - 6, 0, 1.5 * Math.PI)
                context.stroke()
            }

            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 1400
                loops: Animation.Infinite
                running: splash.visible
            }
        }
    }
}
