import QtQuick
import Kavelin.Ui

// An episode in an episode grid: its number, a premium mark for VIP episodes, the current one selected. It acts
// and marks as a RemoteTarget does, and draws its number and mark itself (EpisodeTile): grids build thousands of
// these while scrolling, and a template button, a frame, a text item and an icon were most of a tile's cost.
EpisodeTile {
    // Grids hand their own down: looking it up is a walk up the tree for every tile built.
    theme: AppLayout.theme

    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: if (enabled) activated()
}
