import QtQuick
import Kavelin.Ui
import Kavelin.Catalog

// "榜单" as a page of its own, opened from the home's app bar: one title row, the screen's title menu and its
// refresh action in the app bar.
ScreenFrame {
    id: page
    objectName: "rankingsPage"
    title: screen.controller.title
    titleControl: screen.titleControl
    actions: [screen.refreshAction]

    property QtObject repository
    property QtObject store
    property string initialGroupId: ""

    RankingsScreen {
        id: screen
        repository: page.repository
        store: page.store
        initialGroupId: page.initialGroupId
    }
}
