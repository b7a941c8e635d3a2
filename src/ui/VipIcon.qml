import QtQuick
import Kavelin.Ui

// "VIP" in a 30 x 26 box, crossed by a slash when VIP dramas are hidden. The carrying button supplies the
// accessible label.
Item {
    id: icon

    property bool crossed: false
    property color color: AppLayout.theme.onSurface

    implicitWidth: 30
    implicitHeight: 26
    Accessible.ignored: true

    AppText {
        anchors.centerIn: parent
        text: "VIP"
        color: icon.color
        font.pixelSize: AppLayout.theme.fontSizeSmall
        font.weight: Font.Black
        font.letterSpacing: -0.4
    }

    // From 3 px inside the bottom-left corner to 3 px inside the top-right one, with round ends.
    Rectangle {
        visible: icon.crossed
        readonly property real dx: icon.width - 6
        readonly property real dy: icon.height - 6
        width: Math.sqrt(dx * dx + dy * dy) + height
        height: 2.2
        radius: height / 2
        color: icon.color
        antialiasing: true
        x: (icon.width - width) / 2
        y: (icon.height - height) / 2
        rotation: -Math.atan2(dy, dx) * 180 / Math.PI
    }
}
