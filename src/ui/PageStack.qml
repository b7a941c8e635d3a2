import QtQuick
import QtQuick.Controls
import Kavelin.Ui

// The window's page stack with its navigator: carries out what controllers ask of the stack through
// PageNavigator.
StackView {
    id: stack

    readonly property AppNavigator navigator: pageNavigator
    // Page components by address, kept for the stack's life: the stack builds each page from one.
    property var components: ({})

    // The page at `page`, or null when it does not build; a broken page pushed as it is would stay on the stack.
    function component(page) {
        const key = page.toString()
        let found = components[key]
        if (!found) {
            found = Qt.createComponent(page, Component.PreferSynchronous, stack)
            if (found.status !== Component.Ready) {
                console.warn(found.errorString())
                found.destroy()
                return null
            }
            components[key] = found
        }
        return found
    }

    AppNavigator {
        id: pageNavigator
        ready: stack.depth > 0
        onPushRequested: (request, page, properties) => {
            const component = stack.component(page)
            pageNavigator.pushed(request, component ? stack.push(component, properties) : null)
        }
        onReplaceRequested: (old, request, page, properties) => {
            const component = stack.component(page)
            pageNavigator.pushed(request, component ? stack.replace(old, component, properties) : null)
        }
        onPopToFirstPageRequested: stack.pop(null)
        onCloseRequested: page => {
            for (let index = 1; index < stack.depth; ++index) {
                if (stack.get(index, StackView.DontLoad) === page) {
                    stack.pop(stack.get(index - 1, StackView.DontLoad))
                    return
                }
            }
        }
    }
}
