import QtQuick
import QtQuick.Controls
import Kavelin.Ui

// A choice list. In television mode a closed one leaves the up and down arrows to the remote's focus and opens on
// a select key; the arrows then move through the open list, and a value is taken only when one is chosen there
// (select), never by moving; back closes it unchanged.
ComboBox {
    id: control

    readonly property AppThemeData theme: AppLayout.theme
    readonly property bool television: AppLayout.television
    // A select key opened nothing yet: the list opens on its release, which the open list would otherwise take as
    // the choice of its first row.
    property bool openOnRelease: false

    Keys.onPressed: (event) => {
        if (!control.television || control.popup.visible)
            return
        if (event.key === Qt.Key_Up || event.key === Qt.Key_Down) {
            event.accepted = true
            RemoteFocus.moveFocus(control, event.key)
        } else if (RemoteFocus.isActivateKey(event.key)) {
            event.accepted = true
            control.openOnRelease = !event.isAutoRepeat
        }
    }
    Keys.onReleased: (event) => {
        if (!control.openOnRelease || !RemoteFocus.isActivateKey(event.key))
            return
        event.accepted = true
        control.openOnRelease = false
        control.popup.open()
    }
    onActiveFocusChanged: if (!activeFocus) openOnRelease = false

    FocusFrame {
        control: control
    }
}
