import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.Ui
import Kavelin.Catalog

// The content of the sheet "排序与筛选", shown by the dialog host: the sort chips, the release chips and "应用",
// which answers with the working copy. The host's other ways of closing answer nothing.
FocusScope {
    id: sheet

    // The request it answers and the CatalogView it starts from, both given by the host.
    property int request: 0
    property var view
    readonly property AppThemeData theme: AppLayout.theme
    readonly property bool television: AppLayout.television
    readonly property alias draft: draft
    // Built once and shown again for every later request; it starts over from the view it is given.
    readonly property bool reusable: true
    // Room for an on-screen keyboard below the content.
    readonly property real keyboardHeight: Qt.inputMethod.visible ? Qt.inputMethod.keyboardRectangle.height : 0

    function apply() {
        Dialogs.answer(sheet.request, draft.view)
    }

    property bool built: false

    function restart() {
        draft.view = sheet.view
        scroller.contentY = 0
    }

    // The host sets the view before the request, so the request's change finds the new view in place.
    onRequestChanged: if (built) restart()
    Component.onCompleted: {
        built = true
        restart()
    }

    implicitWidth: 480
    implicitHeight: Math.min(column.implicitHeight + keyboardHeight, Math.max(200, Window.height * 0.85 - 48))

    CatalogViewDraft {
        id: draft
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentHeight: column.implicitHeight + sheet.keyboardHeight
        clip: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        ScrollIndicator.vertical: ScrollIndicator {}

        ColumnLayout {
            id: column
            width: scroller.width
            spacing: sheet.theme.spacingMedium

            AppText {
                objectName: "catalog-view-title"
                text: "排序与筛选"
                color: sheet.theme.onSurface
                font.pixelSize: sheet.theme.fontSizeTitle
                font.weight: Font.DemiBold
                Layout.bottomMargin: sheet.theme.spacingSmall
            }

            Flow {
                Layout.fillWidth: true
                spacing: sheet.theme.spacingSmall
                Repeater {
                    model: draft.sorts
                    delegate: CatalogChip {
                        required property var modelData
                        objectName: "catalog-sort-" + modelData.value
                        label: modelData.label
                        checkMark: true
                        selected: draft.sort === modelData.value
                        // The remote focus starts on the order in force.
                        focus: selected
                        onActivated: draft.chooseSort(modelData.value)
                    }
                }
            }

            AppText {
                text: "剧集状态"
                color: sheet.theme.onSurface
                font.pixelSize: sheet.theme.fontSizeBody
                font.weight: Font.DemiBold
                Layout.topMargin: sheet.theme.spacingSmall
            }

            Flow {
                Layout.fillWidth: true
                spacing: sheet.theme.spacingSmall
                Repeater {
                    model: draft.releases
                    delegate: CatalogChip {
                        required property var modelData
                        objectName: "catalog-release-" + (modelData.value.length > 0 ? modelData.value : "all")
                        label: modelData.label
                        checkMark: true
                        selected: draft.release === modelData.value
                        onActivated: draft.chooseRelease(modelData.value)
                    }
                }
            }

            AppText {
                Layout.fillWidth: true
                Layout.topMargin: sheet.theme.spacingSmall
                text: "排序和筛选作用于已加载的剧集；缺少排序资料的条目排在最后。"
                wrapMode: Text.Wrap
                color: sheet.theme.onSurfaceVariant
                font.pixelSize: sheet.theme.fontSizeSmall
            }

            AppButton {
                objectName: "catalog-view-apply"
                Layout.fillWidth: true
                Layout.topMargin: sheet.theme.spacingSmall
                visible: !sheet.television
                text: "应用"
                highlighted: true
                onClicked: sheet.apply()
            }
            RemoteButton {
                objectName: "catalog-view-apply-tv"
                Layout.fillWidth: true
                Layout.topMargin: sheet.theme.spacingSmall
                visible: sheet.television
                label: "应用"
                hasAction: true
                outlined: true
                onActivated: sheet.apply()
            }
        }
    }
}
