import QtQuick
import QtQuick.Controls
import Kavelin.Ui

// A check box; in television mode its focus shows the theme's focus frame.
CheckBox {
    id: control

    FocusFrame {
        control: control
    }
}
