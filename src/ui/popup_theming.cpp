/*
 * Follows one layout and the window it is in. setLayout() connects to the layout and calls
 * watchWindow(), which styles the window and has adoptPopups() look for new popups before each
 * frame. style() copies the settings by their QML names, and restyle() repeats that for the window
 * and the popups adopted so far when one of the layout's settings changes.
 */
#include "ui/popup_theming.h"

#include "ui/popups.h"

#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>

using Popups::popupOf;

namespace {

constexpr const char *kSettings[] = {"Material.theme", "Material.primary", "Material.accent", "Material.background",
                                     "Material.foreground"};

} // namespace

PopupTheming::PopupTheming(QObject *parent) : QObject(parent) {}

void PopupTheming::setLayout(AppLayout *layout)
{
    if (m_layout == layout)
        return;
    if (m_layout)
        disconnect(m_layout, nullptr, this, nullptr);
    m_layout = layout;
    if (layout) {
        connect(layout, &QQuickItem::windowChanged, this, &PopupTheming::watchWindow);
        // The layout's own settings, once they have followed a new theme.
        for (const char *name : kSettings)
            QQmlProperty(layout, QLatin1String(name), qmlContext(this)).connectNotifySignal(this, SLOT(restyle()));
    }
    // Runs for a null layout too, which ends the watch on the old window.
    watchWindow();
    Q_EMIT layoutChanged();
}

void PopupTheming::watchWindow()
{
    AppLayout *layout = this->layout();
    QQuickWindow *window = layout ? layout->window() : nullptr;
    if (window == m_window.data())
        return;
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    m_window = window;
    // Looked for before every frame: a popup is styled before it is first drawn, however and whenever it came
    // under the overlay. There are only ever a few.
    if (window)
        connect(window, &QQuickWindow::afterAnimating, this, &PopupTheming::adoptPopups);
    style(window);
}

bool PopupTheming::alive() const
{
    // Styling needs both: a living layout to read the settings from, and a QML context through
    // which an attached name such as Material.theme is resolved.
    return AppLayout::living(m_layout) && qmlContext(this);
}

void PopupTheming::adoptPopups()
{
    auto *window = qobject_cast<QQuickWindow *>(m_window.data());
    if (!window || !alive())
        return;
    const auto layers = window->contentItem()->childItems();
    for (QQuickItem *layer : layers) {
        if (!layer->inherits("QQuickOverlay"))
            continue;
        const auto children = layer->childItems();
        for (QQuickItem *child : children) {
            QObject *popup = popupOf(child);
            // Skipping the popups already adopted keeps this pass from writing their settings
            // again at every frame. A popup that belongs to another layout is not remembered, so
            // it is asked about again next frame and is adopted if it has come under this one.
            if (!popup || m_popups.contains(popup) || AppLayoutAttached::findLayout(popup) != layout())
                continue;
            m_popups << popup;
            style(popup);
        }
    }
}

void PopupTheming::style(QObject *popup)
{
    if (!popup || !alive())
        return;
    // Named as QML names them: this object's context (ThemedLayout's) imports the style.
    QQmlContext *context = qmlContext(this);
    for (const char *name : kSettings) {
        const QQmlProperty own(layout(), QLatin1String(name), context);
        QQmlProperty(popup, QLatin1String(name), context).write(own.read());
    }
}

void PopupTheming::restyle()
{
    style(m_window);
    // A destroyed popup leaves a null pointer in the list, and adoptPopups() only adds to it, so
    // the dead entries are dropped here.
    m_popups.removeAll(nullptr);
    for (const QPointer<QObject> &popup : std::as_const(m_popups))
        style(popup);
}
