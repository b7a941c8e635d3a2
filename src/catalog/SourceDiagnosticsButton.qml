import QtQuick
import QtQuick.Controls
import Kavelin.Ui
import Kavelin.Catalog

// "站源诊断" under a failure: the sources page with the failed drama's source first.
AppButton {
    id: button

    property QtObject repository
    property QtObject store
    property var drama

    objectName: "source-diagnostics"
    flat: true
    glyph: Icons.networkCheck
    text: "站源诊断"
    onClicked: SourceDiagnostics.open(button.repository, button.store, button.drama)
}
