#pragma once

#include "common/spin.h"

#include <QQuickWindow>

#include <atomic>

namespace bench {

// Which frames a window synchronised and showed, counted on its render thread. A frame already synchronised when a
// result holds was drawn from the state before it, so a step ends only at a frame synchronised afterwards.
class FrameMarks
{
public:
    explicit FrameMarks(QQuickWindow &window) : m_window(window)
    {
        QObject::connect(&window, &QQuickWindow::afterSynchronizing, &window, [this] { ++m_synced; },
                         Qt::DirectConnection);
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this] { m_shown = m_synced.load(); },
                         Qt::DirectConnection);
    }

    // Frames synchronised so far; read on the UI thread, where no synchronisation is under way.
    [[nodiscard]] int synced() const { return m_synced; }
    // The count at the last frame shown.
    [[nodiscard]] int shown() const { return m_shown; }

    // Asks for a frame and waits until one synchronised from now on is shown.
    void waitForNextFrame()
    {
        const int carrying = m_synced + 1;
        m_window.update();
        spinUntil([&] { return m_shown >= carrying; }, "a frame");
    }

private:
    QQuickWindow &m_window;
    std::atomic<int> m_synced{0};
    std::atomic<int> m_shown{0};
};

} // namespace bench
