import QtQuick

// Text as the app shows it: plain, whatever it holds. Titles, descriptions, names and messages come from
// sources, backups and paired devices, and Qt's automatic format would draw markup in them (fetching the
// images it names). Only a text the app styles itself declares another format, escaping what it quotes.
Text {
    textFormat: Text.PlainText
}
