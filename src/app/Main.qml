import QtQuick
import Kavelin.App
import Kavelin.Ui

// The application window. Its first frame uses the bare toolkit only, so the splash shows at once; the views and
// their controls load behind it and take over when ready.
Window {
    id: window
    objectName: "appWindow"

    required property SavrinApp app

    // "system" follows the desktop's own palette (this Qt has no colour-scheme hint).
    readonly property bool dark: app.themeMode === "dark"
                                 || (app.themeMode === "system" && systemPalette.window.hslLightness < 0.5)
    readonly property AppThemeData baseTheme: dark ? AppTheme.dark : AppTheme.light
    readonly property AppThemeData theme: app.television ? AppTheme.televisionTheme(baseTheme) : baseTheme

    title: "Kavelin"
    // The default size, within the screen: the height leaves room for the title bar the system adds.
    width: Math.min(1280, Screen.desktopAvailableWidth)
    height: Math.min(800, Screen.desktopAvailableHeight - 64)
    visible: true
    color: theme.pageBackground
    Behavior on color { ColorAnimation { duration: 200 } }

    SystemPalette {
        id: systemPalette
    }

    // The splash's own look until the views are there.
    StartSplash {
        objectName: "startSplash"
        anchors.centerIn: parent
        visible: content.status !== Loader.Ready
        theme: window.theme
    }

    Loader {
        id: content
        anchors.fill: parent
        asynchronous: true
        focus: true
        Component.onCompleted: setSource(Qt.resolvedUrl("AppContent.qml"), {app: window.app, window: window})
        onLoaded: item.start()
    }
}
