import QtQuick
import Kavelin.Ui

// The home screen's frame, rebuilt by the root whenever the active user or the access epoch changes.
ScreenFrame {
    objectName: "homeScreen"
    title: "Kavelin"
}
