import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kavelin.App
import Kavelin.Catalog
import Kavelin.Playback
import Kavelin.Ui

// Everything the window shows: the root screen the store's state calls for, inside the theme, the layout facts and
// the window-wide keys that every page shares.
Item {
    id: content

    required property SavrinApp app
    // The Main window: its theme and focus.
    required property var window

    Material.theme: content.window.dark ? Material.Dark : Material.Light

    AppNavigator {
        id: navigator
        ready: stack.depth > 0
        onIncomingPlaybackRequested: playback => {
            stack.pop(null, StackView.Immediate)
            stack.push(playerPage, {incoming: playback})
        }
        Component.onCompleted: content.app.bootstrap.attachNavigator(navigator)
    }

    AppOrientationScope {
        anchors.fill: parent
        television: content.app.television

        ThemedLayout {
            anchors.fill: parent
            television: content.app.television
            version: content.app.bootstrap.version
            theme: content.window.theme

            // The window-wide keys: select activates the focused control, back dismisses.
            FocusScope {
                id: shortcuts
                anchors.fill: parent
                focus: true

                Keys.onPressed: event => {
                    if (event.key === Qt.Key_Select || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                        const item = content.window.activeFocusItem
                        if (!event.isAutoRepeat && item && typeof item.clicked === "function") {
                            item.clicked()
                            event.accepted = true
                        }
                    } else if (event.key === Qt.Key_Back || event.key === Qt.Key_Escape) {
                        if (stack.depth > 1) {
                            stack.pop()
                            event.accepted = true
                        }
                    }
                }

                StackView {
                    id: stack
                    objectName: "pageStack"
                    anchors.fill: parent
                    focus: true
                    initialItem: rootPage
                }
            }
        }

        ToastHost {
            anchors.fill: parent
        }
    }

    Component {
        id: rootPage

        // First match of the root rule; the home screen starts afresh whenever its key changes. Swapped by hand
        // rather than bound, so that the screen being left is not built once more on the way out.
        Loader {
            id: root
            objectName: "rootScreen"
            readonly property string screen: content.app.rootScreen
            readonly property string key: screen === "home" ? content.app.homeKey : screen
            property string shownKey: ""
            focus: true

            function show() {
                if (shownKey === key)
                    return
                shownKey = key
                sourceComponent = null
                sourceComponent = screen === "home" ? homeScreen : screen === "unlock" ? unlockScreen : splashScreen
            }

            onKeyChanged: show()
            Component.onCompleted: show()
        }
    }

    Component {
        id: splashScreen
        SplashScreen {
            error: content.app.bootstrap.errorText
            onRetry: content.app.bootstrap.retry()
        }
    }

    Component {
        id: unlockScreen
        ScreenFrame {
            objectName: "unlockScreen"
            title: "解锁Kavelin"
        }
    }

    Component {
        id: homeScreen
        ScreenFrame {
            objectName: "homeScreen"
            title: "Kavelin"
        }
    }

    Component {
        id: playerPage
        PlayerScreen {}
    }
}
