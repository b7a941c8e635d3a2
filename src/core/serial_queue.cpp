#include "core/serial_queue.h"

#include "core/failures.h"
#include "core/main_thread.h"

namespace {

const QString kClosed = QStringLiteral("已取消");

} // namespace

SerialQueue::~SerialQueue()
{
    m_state->closed = true;
    // Failed from the event loop, like a turn passed on: their callers must not run inside the owner's destructor.
    std::deque<Completion<void>> waiters = std::exchange(m_state->waiters, {});
    if (waiters.empty())
        return;
    installMainThreadReceiver();
    postToMainThread([waiters = std::move(waiters)]() mutable {
        for (Completion<void> &waiter : waiters)
            waiter.fail(StateError(kClosed));
    });
}

Completion<void> SerialQueue::turnFor(State &state)
{
    Completion<void> turn;
    if (!state.busy) {
        state.busy = true;
        turn.resolve();
    } else {
        state.waiters.push_back(turn);
    }
    return turn;
}

QCoro::Task<> SerialQueue::acquire(std::shared_ptr<State> state)
{
    co_await turnFor(*state);
    // A turn passed on just before the queue went.
    if (state->closed)
        throw StateError(kClosed);
}

void SerialQueue::release(State &state)
{
    if (state.closed)
        return;
    if (state.waiters.empty()) {
        state.busy = false;
        return;
    }
    // The queue stays busy while the turn passes on. The next step is resumed from the event loop, so a long run
    // of steps that finish without waiting does not nest on the stack.
    Completion<void> next = state.waiters.front();
    state.waiters.pop_front();
    installMainThreadReceiver();
    postToMainThread([next]() mutable { next.resolve(); });
}
