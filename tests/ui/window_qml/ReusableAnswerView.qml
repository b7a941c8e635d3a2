import QtQuick
import Kavelin.Ui

// AnswerView that the host builds once and hands every later request of its kind.
AnswerView {
    readonly property bool reusable: true

    objectName: "reusableAnswerView"
}
