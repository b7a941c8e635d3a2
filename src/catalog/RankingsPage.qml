import QtQuick
import Kavelin.Ui
import Kavelin.Catalog

// "榜单" as a page of its own, opened from the home's app bar.
ScreenFrame {
    id: page
    objectName: "rankingsPage"
    title: "榜单"

    property QtObject repository
    property QtObject store
    property string initialGroupId: ""

    RankingsScreen {
        repository: page.repository
        store: page.store
        initialGroupId: page.initialGroupId
    }
}
