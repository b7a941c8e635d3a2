import QtQuick
import QtQuick.Controls
import Kavelin.Ui

// A slider. In television mode the arrows move the remote's focus past it until a select key starts adjusting
// it: then left and right step its value, and select or back ends the adjusting.
Slider {
    id: control

    readonly property AppThemeData theme: AppLayout.theme
    readonly property bool television: AppLayout.television
    property bool adjusting: false

    Keys.onPressed: (event) => {
        if (!control.television)
            return
        if (RemoteFocus.isActivateKey(event.key)) {
            event.accepted = true
            if (!event.isAutoRepeat)
                control.adjusting = !control.adjusting
        } else if (control.adjusting && RemoteFocus.isDismissKey(event.key)) {
            event.accepted = true
            control.adjusting = false
        } else if (!control.adjusting && (event.key === Qt.Key_Left || event.key === Qt.Key_Right)) {
            event.accepted = true
            RemoteFocus.moveFocus(control, event.key)
        }
    }
    onActiveFocusChanged: if (!activeFocus) adjusting = false

    FocusFrame {
        control: control
        active: control.adjusting
    }
}
