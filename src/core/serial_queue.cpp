#include "core/serial_queue.h"

#include "core/main_thread.h"

Completion<void> SerialQueue::acquire()
{
    Completion<void> turn;
    if (!m_busy) {
        m_busy = true;
        turn.resolve();
    } else {
        m_waiters.push_back(turn);
    }
    return turn;
}

void SerialQueue::release()
{
    if (m_waiters.empty()) {
        m_busy = false;
        return;
    }
    // The queue stays busy while the turn passes on. The next step is resumed from the event loop, so a long run
    // of steps that finish without waiting does not nest on the stack.
    Completion<void> next = m_waiters.front();
    m_waiters.pop_front();
    installMainThreadReceiver();
    postToMainThread([next]() mutable { next.resolve(); });
}
