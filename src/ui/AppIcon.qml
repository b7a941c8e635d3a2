import QtQuick
import Kavelin.Ui

// One glyph of the icon set; `glyph` is one of the Icons constants.
AppText {
    property string glyph
    property real size: AppLayout.theme.iconSize

    text: glyph
    font.family: Icons.family
    font.pixelSize: size
    width: size
    height: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    renderType: Text.QtRendering
    Accessible.ignored: true
}
