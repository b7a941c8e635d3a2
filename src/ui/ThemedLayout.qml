import QtQuick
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
}
