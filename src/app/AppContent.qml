import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kavelin.App
import Kavelin.Catalog
import Kavelin.Ui

// Everything the window shows: the root screen the store's state calls for, inside the theme, the layout facts and
// the window-wide keys that every page shares.
Item {
    id: content

    required property SavrinApp app
    // The Main window: its theme and focus.
    required property var window

    Material.theme: content.window.dark ? Material.Dark : Material.Light

    // The views load asynchronously, a step a frame once time runs short, and their completion handlers run
    // over several frames too, the content's own before its children's. The window calls this once the load is
    // over, so that the first page comes after the hand-off opener, the window keys, the dialog and toast hosts and
    // the page stack's navigator are in place.
    function start() {
        if (stack.depth === 0)
            stack.push(rootPage, {}, StackView.Immediate)
    }

    // Select activates the focused control, back dismisses, arrows move the focus in television mode: for
    // pages and popups alike.
    WindowKeys {
        window: content.window
        pages: stack
        television: content.app.television
    }

    Connections {
        target: stack.navigator
        function onIncomingPlaybackRequested(playback) {
            stack.pop(null, StackView.Immediate)
            content.app.openIncomingPlayback(playback)
        }
    }

    AppOrientationScope {
        anchors.fill: parent
        television: content.app.television

        ThemedLayout {
            anchors.fill: parent
            television: content.app.television
            version: content.app.bootstrap.version
            theme: content.window.theme

            PageStack {
                id: stack
                objectName: "pageStack"
                anchors.fill: parent
                focus: true
                Component.onCompleted: content.app.bootstrap.attachNavigator(stack.navigator)
            }

            // Inside the layout, for the theme in force; above every page.
            ToastHost {
                anchors.fill: parent
            }
            DialogHost {}
            FileDialogHost {}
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
        ProfilesScreen {
            objectName: "unlockScreen"
            unlock: true
            store: content.app.bootstrap.store
        }
    }

    Component {
        id: homeScreen
        HomeScreen {
            repository: content.app.bootstrap.repository
            store: content.app.bootstrap.store
            onProfilesRequested: content.app.openProfiles()
            onSettingsRequested: content.app.openSettings()
            onLanSyncRequested: content.app.openLanSync()
        }
    }
}
