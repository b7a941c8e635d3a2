import QtQuick
import Kavelin.Ui
import Kavelin.App

Item {}
