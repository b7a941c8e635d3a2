import QtQuick
import QtQuick.Controls
import Kavelin.Ui

// A switch; in television mode its focus shows the theme's focus frame.
Switch {
    id: control

    FocusFrame {
        control: control
    }
}
