import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kavelin.Ui

// An AppLayout that also hands its theme to the Material controls below it, those of the popups declared below
// it included: the root wraps every page in one.
AppLayout {
    id: layout

    Material.theme: theme.dark ? Material.Dark : Material.Light
    Material.primary: theme.primary
    Material.accent: theme.primary
    Material.background: theme.pageBackground
    Material.foreground: theme.onSurface

    PopupTheming {
        layout: layout
    }

    // What ToolTip.text shows is one tool tip per engine that the style builds with the automatic format; its
    // texts name dramas and sources, so it shows plain text like every other text.
    Component.onCompleted: ToolTip.toolTip.contentItem.textFormat = Text.PlainText
}
