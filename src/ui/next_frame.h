#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QQuickItem;

// Runs work after the next frame of the window showing an item, asking that window for a frame. Work for an
// item without a window runs on the next turn of the event loop. `context` going away cancels the work.
// Tests without a window can hold the work back and release it frame by frame.
namespace NextFrame {

void after(QQuickItem *item, QObject *context, std::function<void()> work);

// While held, work waits in a queue until frame() releases everything queued so far (tests).
void hold(bool held);
// Runs the work queued before this call; returns how many ran.
int frame();
[[nodiscard]] int pending();

} // namespace NextFrame
