#include "ui/popups.h"

#include <QMetaEnum>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>

namespace Popups {

QObject *popupOf(const QQuickItem *item)
{
    if (!item || !item->inherits("QQuickPopupItem"))
        return nullptr;
    QObject *owner = item->parent();
    return owner && owner->inherits("QQuickPopup") ? owner : nullptr;
}

QQuickItem *enclosingItem(QQuickItem *item)
{
    for (; item; item = item->parentItem()) {
        if (popupOf(item))
            return item;
    }
    return nullptr;
}

QObject *topShown(QQuickWindow *window)
{
    if (!window)
        return nullptr;
    QQuickItem *overlay = nullptr;
    const auto layers = window->contentItem()->childItems();
    for (QQuickItem *layer : layers) {
        if (layer->inherits("QQuickOverlay"))
            overlay = layer;
    }
    if (!overlay)
        return nullptr;
    // Drawn in order of z, then of the children list: the last of the highest z is on top.
    QObject *top = nullptr;
    qreal topZ = 0;
    const auto children = overlay->childItems();
    for (QQuickItem *child : children) {
        QObject *popup = popupOf(child);
        if (!popup || !child->isVisible())
            continue;
        if (!top || child->z() >= topZ) {
            top = popup;
            topZ = child->z();
        }
    }
    return top;
}

bool dismiss(QObject *popup)
{
    if (!popup)
        return false;
    const QMetaObject *meta = popup->metaObject();
    const QMetaEnum policies = meta->enumerator(meta->indexOfEnumerator("ClosePolicy"));
    const int onEscape = policies.isValid() ? policies.keyToValue("CloseOnEscape") : -1;
    const QVariant policy = popup->property("closePolicy");
    // A flags value is stored as its int.
    const int flags = policy.metaType().sizeOf() == int(sizeof(int)) ? *static_cast<const int *>(policy.constData()) : 0;
    if (onEscape <= 0 || !(flags & onEscape))
        return false;
    if (meta->indexOfMethod("reject()") >= 0)
        QMetaObject::invokeMethod(popup, "reject");
    else
        QMetaObject::invokeMethod(popup, "close");
    return true;
}

} // namespace Popups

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
}

bool PopupTheming::alive() const
{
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
    m_popups.removeAll(nullptr);
    for (const QPointer<QObject> &popup : std::as_const(m_popups))
        style(popup);
}
