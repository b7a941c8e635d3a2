import QtQuick
import Kavelin.Ui

// An asker's own dialog view: answers with what it was given, doubled.
AppButton {
    required property int request
    property int amount: 0

    objectName: "answerView"
    text: "给出 " + amount
    onClicked: Dialogs.answer(request, amount * 2)
}
