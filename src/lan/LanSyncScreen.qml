import QtQuick
import Kavelin.Ui

// The LAN sync page: where the link's controls will stand.
ScreenFrame {
    objectName: "lanSyncScreen"
    title: "追剧同步"

    property QtObject controller
}
