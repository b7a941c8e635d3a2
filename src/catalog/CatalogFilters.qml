import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.Ui
import Kavelin.Catalog

// The one-line strip of category chips above a list of dramas. It only shows and reports choices; the screen
// that hosts it decides what a choice does. After the chips: a retry button while `retryMessage` is set, then
// the host's `trailing` control.
Item {
    id: strip

    // CatalogCategory values (or maps of "id" and "name"), in order.
    property var categories: []
    property string selectedId: ""
    // "" = no retry button.
    property string retryMessage: ""
    property Component trailing: null
    readonly property bool television: AppLayout.television
    readonly property AppThemeData theme: AppLayout.theme
    readonly property alias list: chips

    // A chip was chosen, whether it was selected before or not.
    signal selected(string id)
    signal retry()

    function indexOf(id) {
        for (let i = 0; i < categories.length; ++i) {
            if (categories[i].id === id)
                return i
        }
        return -1
    }

    // Brings the selected chip to 0.4 of the row, when it is built and the strip still shown. The row builds its
    // chips over a few frames, a slow machine's over more: a chip not built yet is looked for again next frame.
    function revealSelected(attempt) {
        const index = indexOf(selectedId)
        if (index < 0 || !strip.visible)
            return
        const chip = chips.itemAtIndex(index)
        if (!chip) {
            const tries = attempt || 0
            if (tries < 60)
                CatalogStrip.afterFrame(chips, () => strip.revealSelected(tries + 1))
            return
        }
        const offset = CatalogStrip.chipOffset(chip.x - chips.originX, chip.width, chips.width, chips.contentWidth)
        scroll.stop()
        scroll.to = chips.originX + offset
        if (Math.abs(scroll.to - chips.contentX) >= 0.5)
            scroll.start()
    }

    implicitHeight: CatalogStrip.stripHeight(television)
    implicitWidth: 320

    onSelectedIdChanged: CatalogStrip.afterFrame(chips, strip.revealSelected)

    NumberAnimation {
        id: scroll
        target: chips
        property: "contentX"
        duration: CatalogStrip.scrollDuration
        easing.type: Easing.OutCubic
    }

    RowLayout {
        anchors.fill: parent
        spacing: strip.theme.spacingXSmall

        ListView {
            id: chips
            objectName: "catalog-categories"
            Layout.fillWidth: true
            Layout.fillHeight: true
            orientation: ListView.Horizontal
            spacing: strip.theme.spacingSmall
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            // Every chip of a usual strip is built, so the selected one can be found at once.
            cacheBuffer: 2000
            model: strip.categories

            delegate: CatalogChip {
                required property var modelData
                objectName: "category-" + modelData.id
                y: (chips.height - height) / 2
                label: modelData.name
                selected: modelData.id === strip.selectedId
                onActivated: strip.selected(modelData.id)
            }
        }

        AppIconButton {
            objectName: "catalog-categories-retry"
            visible: strip.retryMessage.length > 0
            glyph: Icons.refresh
            iconColor: strip.theme.error
            Accessible.name: strip.retryMessage
            ToolTip.visible: hovered || (strip.television && activeFocus)
            ToolTip.text: strip.retryMessage
            onClicked: strip.retry()
        }

        Loader {
            active: strip.trailing !== null
            visible: active
            sourceComponent: strip.trailing
        }
    }
}
