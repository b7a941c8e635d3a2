import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kavelin.App
import Kavelin.Playback

// The application window: the root screen the store's state calls for, inside the theme, the layout facts and
// the window-wide keys that every page shares.
ApplicationWindow {
    id: window
    objectName: "appWindow"

    required property SavrinApp app

    // "system" follows the desktop's own palette (this Qt has no colour-scheme hint).
    readonly property bool dark: app.themeMode === "dark"
                                 || (app.themeMode === "system" && systemPalette.window.hslLightness < 0.5)
    readonly property AppThemeData baseTheme: dark ? AppTheme.dark : AppTheme.light
    readonly property AppThemeData theme: app.television ? AppTheme.televisionTheme(baseTheme) : baseTheme

    title: "Kavelin"
    width: 1280
    height: 800
    visible: true
    color: theme.pageBackground
    Behavior on color { ColorAnimation { duration: 200 } }

    SystemPalette {
        id: systemPalette
    }

    AppNavigator {
        id: navigator
        ready: stack.depth > 0
        onIncomingPlaybackRequested: playback => {
            stack.pop(null, StackView.Immediate)
            stack.push(playerPage, {incoming: playback})
        }
        Component.onCompleted: window.app.bootstrap.attachNavigator(navigator)
    }

    AppOrientationScope {
        anchors.fill: parent
        television: window.app.television

        ThemedLayout {
            anchors.fill: parent
            television: window.app.television
            version: window.app.bootstrap.version
            theme: window.theme

            // The window-wide keys: select activates the focused control, back dismisses.
            FocusScope {
                id: shortcuts
                anchors.fill: parent
                focus: true

                Keys.onPressed: event => {
                    if (event.key === Qt.Key_Select || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                        const item = window.activeFocusItem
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

        // First match of the root rule; the home screen starts afresh whenever its key changes.
        Loader {
            id: root
            objectName: "rootScreen"
            readonly property string screen: window.app.rootScreen
            readonly property string key: screen === "home" ? window.app.homeKey : screen
            focus: true
            onKeyChanged: {
                active = false
                active = true
            }
            sourceComponent: screen === "home" ? homeScreen : screen === "unlock" ? unlockScreen : splashScreen
        }
    }

    Component {
        id: splashScreen
        SplashScreen {
            error: window.app.bootstrap.errorText
            onRetry: window.app.bootstrap.retry()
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
