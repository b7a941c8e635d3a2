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
    m_hide = ScheduledCall(durationMs, this, [this] { dismiss(); });
    if (m_message == message)
        return;
    m_message = message;
    Q_EMIT messageChanged();
}

void Toaster::dismiss()
{
    m_hide.cancel();
    if (m_message.isEmpty())
        return;
    m_message.clear();
    Q_EMIT messageChanged();
}
