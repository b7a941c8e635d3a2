#include "ui/window_keys.h"

#include "ui/popups.h"
#include "ui/remote_focus.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QKeyEvent>
#include <QQmlEngine>

namespace {

bool isArrow(int key)
{
    return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right;
}

bool inTable(int key)
{
    return RemoteKeys::isActivate(key) || RemoteKeys::isDismiss(key) || isArrow(key);
}

// Sends `event` to `item` and then to its parents until one accepts it, stopping before the own item of a
// popup; returns whether one accepted it, and leaves `item` at the popup's item (or null) otherwise.
bool deliverUpTo(QKeyEvent &event, QPointer<QQuickItem> &item, bool stopAtPopup)
{
    while (item) {
        if (stopAtPopup && Popups::popupOf(item))
            return false;
        event.accept();
        const QPointer<QQuickItem> parent = item->parentItem();
        QCoreApplication::sendEvent(item, &event);
        if (event.isAccepted())
            return true;
        // A handler may have taken the item away; its former parent carries on.
        item = item ? item->parentItem() : parent.data();
    }
    return false;
}

} // namespace

WindowKeys::WindowKeys(QObject *parent) : QObject(parent) {}

// A filter that goes away is dropped by the window itself.
WindowKeys::~WindowKeys() = default;

void WindowKeys::setWindow(QQuickWindow *window)
{
    if (m_window == window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    m_watched = window;
    if (m_window)
        m_window->installEventFilter(this);
    keepFocus();
    Q_EMIT windowChanged();
}

void WindowKeys::setPages(QQuickItem *pages)
{
    if (m_pages == pages)
        return;
    m_pages = pages;
    if (m_keeper)
        m_keeper->setPages(pages);
    Q_EMIT pagesChanged();
}

void WindowKeys::setTelevision(bool television)
{
    if (m_television == television)
        return;
    m_television = television;
    keepFocus();
    Q_EMIT televisionChanged();
}

void WindowKeys::keepFocus()
{
    m_keeper.reset();
    if (!m_television || !m_window)
        return;
    m_keeper = std::make_unique<RemoteFocusKeeper>(m_window);
    m_keeper->setPages(m_pages);
}

bool WindowKeys::press(QQuickItem *item)
{
    // Qt's buttons take only Space as their own key.
    if (!item || !item->isEnabled() || !item->isVisible() || !item->inherits("QQuickAbstractButton"))
        return false;
    const QPointer<QQuickItem> target(item);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(target, &down);
    if (target) {
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(target, &up);
    }
    return true;
}

bool WindowKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || watched != m_watched || !m_window)
        return QObject::eventFilter(watched, event);
    auto &key = *static_cast<QKeyEvent *>(event);
    if (!inTable(key.key()))
        return false;

    // Delivered here as the window would deliver it, so that the table knows whether anything took it.
    QPointer<QQuickItem> item = m_window->activeFocusItem();
    if (deliverUpTo(key, item, true))
        return true;
    const QObject *popup = Popups::popupOf(item);
    if (act(key, popup && popup->inherits("QQuickMenu"))) {
        key.accept();
        return true;
    }
    if (!deliverUpTo(key, item, false))
        key.ignore();
    return true;
}

bool WindowKeys::act(const QKeyEvent &event, bool inMenu)
{
    const int key = event.key();
    if (RemoteKeys::isActivate(key))
        return !event.isAutoRepeat() && m_window && press(m_window->activeFocusItem());
    if (RemoteKeys::isDismiss(key))
        return back();
    // A menu moves through its items itself.
    if (isArrow(key) && m_television && !inMenu && m_window)
        return RemoteFocus::moveFocus(m_window->contentItem(), key);
    return false;
}

bool WindowKeys::back()
{
    if (QObject *popup = Popups::topShown(m_window)) {
        // One that refuses to close still keeps back from the page beneath it.
        Popups::dismiss(popup);
        return true;
    }
    if (!m_pages)
        return false;
    for (QObject *page = m_pages->property("currentItem").value<QObject *>(); page;
         page = page->inherits("QQuickLoader") ? page->property("item").value<QObject *>() : nullptr) {
        if (page->property("handlesBack").toBool()) {
            QMetaObject::invokeMethod(page, "backRequested");
            return true;
        }
    }
    if (m_pages->property("depth").toInt() <= 1)
        return false;
    // StackView's pop() takes its arguments the QML way only.
    QJSEngine *engine = qjsEngine(m_pages);
    if (!engine)
        return false;
    const QJSValue stack = engine->toScriptValue(m_pages.data());
    stack.property(QStringLiteral("pop")).callWithInstance(stack);
    return true;
}
