/*
 * Defers work to a window's next afterAnimating signal, or to a zero timer when there is no
 * window. While held, after() fills a global queue instead, which frame() runs and hold(false)
 * throws away unrun.
 */
#include "ui/next_frame.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <memory>
#include <vector>

namespace {

struct Held {
    QPointer<QObject> context;
    // Tells work queued without a context, which still runs, from work whose context has died: the
    // QPointer is null in both cases.
    bool hasContext = false;
    std::function<void()> work;
};

bool g_held = false;
std::vector<Held> g_queue;

} // namespace

namespace NextFrame {

void after(QQuickItem *item, QObject *context, std::function<void()> work)
{
    if (g_held) {
        g_queue.push_back({QPointer<QObject>(context), context != nullptr, std::move(work)});
        return;
    }
    QQuickWindow *window = item ? item->window() : nullptr;
    if (!window) {
        QTimer::singleShot(0, context ? context : qApp, std::move(work));
        return;
    }
    // afterAnimating comes once polishing (and so lazy view layout) of the frame is done.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(window, &QQuickWindow::afterAnimating, context ? context : window,
                                   [connection, work = std::move(work)] {
                                       // The signal comes with every frame, so the connection ends
                                       // itself before the work runs.
                                       QObject::disconnect(*connection);
                                       work();
                                   });
    window->update();
}

void hold(bool held)
{
    g_held = held;
    if (!held)
        g_queue.clear();
}

int frame()
{
    std::vector<Held> due;
    // Work that calls after() again lands in the emptied queue and waits for the next frame(), so
    // the loop's vector never changes under it.
    due.swap(g_queue);
    int ran = 0;
    for (auto &entry : due) {
        if (entry.hasContext && !entry.context)
            continue;
        entry.work();
        ++ran;
    }
    return ran;
}

int pending()
{
    return int(g_queue.size());
}

} // namespace NextFrame
