import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.Ui

// A page with its title in an app bar: a back button once it was pushed over another page, the title, and the
// page's own actions at the right.
Page {
    id: frame

    readonly property AppThemeData theme: AppLayout.theme
    // The title bar's actions, right-aligned in the order given.
    property alias actions: actionRow.data
    // A control in the title's place (a title that opens a menu); the plain title otherwise.
    property Item titleControl: null
    // A page that decides itself what back does sets this: back (the button, Escape, the remote's back key) then
    // raises backRequested() instead of leaving the page.
    property bool handlesBack: false
    // Above the first page of the stack.
    readonly property bool pushed: StackView.index > 0

    signal backRequested()

    // What the back button does: asks the page first, else leaves it.
    function goBack() {
        if (handlesBack)
            backRequested()
        else if (StackView.view)
            StackView.view.pop()
    }

    background: Rectangle { color: frame.theme ? frame.theme.pageBackground : "transparent" }

    function placeTitleControl() {
        if (!titleControl)
            return
        titleControl.parent = titleSlot
        titleControl.anchors.verticalCenter = titleSlot.verticalCenter
    }
    onTitleControlChanged: placeTitleControl()
    Component.onCompleted: placeTitleControl()

    header: ToolBar {
        height: frame.AppLayout.appBarHeight
        background: Rectangle { color: frame.theme ? frame.theme.appBarBackground : "transparent" }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: frame.pushed ? frame.theme.spacingSmall : frame.theme.spacingLarge
            anchors.rightMargin: frame.theme.spacingSmall
            spacing: frame.theme.spacingSmall

            AppIconButton {
                objectName: "frameBack"
                visible: frame.pushed
                glyph: Icons.back
                iconColor: frame.theme.appBarForeground
                ToolTip.text: "返回"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                onClicked: frame.goBack()
            }

            Item {
                id: titleSlot
                objectName: "frameTitleControl"
                visible: frame.titleControl !== null
                Layout.fillWidth: true
                Layout.fillHeight: true
            }

            AppLabel {
                objectName: "frameTitle"
                visible: frame.titleControl === null
                Layout.fillWidth: true
                text: frame.title
                elide: Text.ElideRight
                font.pixelSize: frame.theme.fontSizeTitle
                color: frame.theme ? frame.theme.appBarForeground : palette.windowText
            }

            Row {
                id: actionRow
                objectName: "frameActions"
                Layout.alignment: Qt.AlignVCenter
                spacing: 0
            }
        }
    }
}
