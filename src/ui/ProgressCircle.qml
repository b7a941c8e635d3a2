import QtQuick
import Kavelin.Ui

// A turning arc in the theme's primary colour for a wait of unknown length. Drawn by a Canvas: the Material
// BusyIndicator leaves its place empty in this scene graph setup.
Item {
    id: circle

    property bool running: visible
    property real size: 40
    property real lineWidth: 4
    readonly property AppThemeData theme: AppLayout.theme

    implicitWidth: size
    implicitHeight: size
    onThemeChanged: arc.requestPaint()

    Canvas {
        id: arc
        anchors.fill: parent
        onPaint: {
            const context = getContext("2d")
            context.reset()
            context.strokeStyle = circle.theme.primary
            context.lineWidth = circle.lineWidth
            context.lineCap = "round"
            context.beginPath()
            context.arc(width / 2, height / 2, (Math.min(width, height) - circle.lineWidth) / 2, 0, Math.PI * 1.5)
            context.stroke()
        }

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: circle.running
        }
    }
}
