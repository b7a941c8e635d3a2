import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

ApplicationWindow {
    id: window
    objectName: "appWindow"
    title: "Kavelin"
    width: 1280
    height: 800
    visible: true
    Material.theme: Material.System

    SplashScreen {
        anchors.fill: parent
    }
}
