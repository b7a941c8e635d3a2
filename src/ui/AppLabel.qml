import QtQuick
import QtQuick.Controls

// A Label that shows its text as plain text, as AppText does.
Label {
    textFormat: Text.PlainText
}
