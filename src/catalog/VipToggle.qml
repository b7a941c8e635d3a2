import QtQuick
import QtQuick.Controls
import Kavelin.Ui
import Kavelin.Catalog

// The home catalogue's VIP switch: "VIP" crossed out while VIP dramas are hidden; pressing stores the opposite.
AppIconButton {
    id: toggle

    // The LocalStore.
    property QtObject store
    readonly property bool hidden: setting.hidden

    objectName: "catalog-vip"
    Accessible.name: ToolTip.text
    ToolTip.visible: hovered || (theme.television && activeFocus)
    ToolTip.text: hidden ? "VIP：隐藏" : "VIP：显示"
    onClicked: setting.toggle()

    contentItem: Item {
        implicitWidth: 30
        implicitHeight: 26
        VipIcon {
            anchors.centerIn: parent
            crossed: toggle.hidden
            color: toggle.iconColor
        }
    }

    HideVipSetting {
        id: setting
        store: toggle.store
    }
}
