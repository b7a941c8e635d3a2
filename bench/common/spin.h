#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace bench {

// Runs the loop until `done` holds. Gives up after 30 s, so that a step that never comes ends the run with its name.
inline void spinUntil(const std::function<bool()> &done, const char *what = "a step")
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (timer.elapsed() > 30000) {
            std::fprintf(stderr, "gave up waiting for %s\n", what);
            std::exit(2);
        }
    }
}

// Runs the loop for `ms` milliseconds, for the window to settle between rounds.
inline void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    spinUntil([&] { return timer.elapsed() >= ms; });
}

} // namespace bench
