/*
 * Holds the current message, its optional action and its pending hide call, and raises
 * messageChanged so that views read them again. A plain message schedules its own dismiss(), while
 * one with an action cancels that call and waits. activate() goes through dismiss() before it runs
 * the action.
 */
#include "ui/toaster.h"

#include <QJSEngine>

namespace {
Toaster *g_installed = nullptr;
}

Toaster::Toaster(QObject *parent) : QObject(parent) {}

Toaster &Toaster::instance()
{
    if (g_installed)
        return *g_installed;
    static Toaster *fallback = [] {
        auto *created = new Toaster;
        // An engine that gets the object from create() would otherwise own it and delete it on its
        // way out.
        QJSEngine::setObjectOwnership(created, QJSEngine::CppOwnership);
        return created;
    }();
    return *fallback;
}

void Toaster::setInstance(Toaster *toaster)
{
    if (toaster)
        QJSEngine::setObjectOwnership(toaster, QJSEngine::CppOwnership);
    g_installed = toaster;
}

Toaster *Toaster::create(QQmlEngine *, QJSEngine *)
{
    return &instance();
}

void Toaster::show(const QString &message, int durationMs)
{
    // Scheduled before the early return, so repeating the text on screen extends its time without
    // a signal.
    m_hide = ScheduledCall(durationMs, this, [this] { dismiss(); });
    m_action = nullptr;
    if (m_message == message && m_actionLabel.isEmpty())
        return;
    m_message = message;
    m_actionLabel.clear();
    Q_EMIT messageChanged();
}

void Toaster::showWithAction(const QString &message, const QString &actionLabel, std::function<void()> action)
{
    m_hide.cancel();
    m_message = message;
    m_actionLabel = actionLabel;
    m_action = std::move(action);
    Q_EMIT messageChanged();
}

void Toaster::dismiss()
{
    m_hide.cancel();
    m_action = nullptr;
    if (m_message.isEmpty())
        return;
    m_message.clear();
    m_actionLabel.clear();
    Q_EMIT messageChanged();
}

void Toaster::activate()
{
    // Taken first: the action may show a message of its own.
    const std::function<void()> action = std::exchange(m_action, nullptr);
    dismiss();
    if (action)
        action();
}
