/*
 * Hands calls to the UI loop through one receiver object, whose pointer is shared under a mutex.
 * Until installMainThreadReceiver() has created the receiver, posted calls are dropped.
 */
#include "core/main_thread.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <mutex>

namespace {

std::mutex g_mutex;
QObject *g_receiver = nullptr;

class Receiver : public QObject
{
public:
    using QObject::QObject;
    ~Receiver() override
    {
        // Waits for a post in progress, so no thread queues on a receiver that is already being
        // torn down.
        const std::lock_guard lock(g_mutex);
        g_receiver = nullptr;
    }
};

} // namespace

void installMainThreadReceiver()
{
    QCoreApplication *app = QCoreApplication::instance();
    // A QObject lives in the thread that creates it, and queued calls run there.
    if (app == nullptr || QThread::currentThread() != app->thread())
        return;
    const std::lock_guard lock(g_mutex);
    if (g_receiver == nullptr)
        g_receiver = new Receiver(QCoreApplication::instance());
}

void postToMainThread(std::function<void()> call)
{
    const std::lock_guard lock(g_mutex);
    if (g_receiver != nullptr)
        QMetaObject::invokeMethod(g_receiver, std::move(call), Qt::QueuedConnection);
}
