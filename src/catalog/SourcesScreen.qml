import QtQuick
import Kavelin.Ui

// The sources page: where each source's update, connection and playback checks will stand.
ScreenFrame {
    objectName: "sourcesScreen"
    title: "站源管理"

    property QtObject repository
    property QtObject store
}
