/*
 * Test launcher whose two entry points record their requests; only `openDirectly` can suspend,
 * until the test resolves `held`.
 */
#pragma once

#include "core/completion.h"
#include "core/drama.h"
#include "core/playback_launcher.h"

#include <QList>
#include <QPointer>

#include <optional>

namespace test {

// Plays nothing and keeps what it was asked to play; a launch it holds stays "launching" until released.
class FakePlaybackLauncher final : public PlaybackLauncher
{
public:
    QList<Drama> launched;
    QList<PlayerLaunch> opened;
    bool hold = false;
    std::optional<Completion<void>> held;
    // Context of the held launch, compared by address and never dereferenced.
    const QObject *running = nullptr;

    QCoro::Task<> open(PlayerLaunch launch, QPointer<AppRepository>, QPointer<LocalStore>) override
    {
        opened.append(std::move(launch));
        co_return;
    }
    QCoro::Task<> openDirectly(QPointer<QObject> context, Drama drama, QPointer<AppRepository>,
                               QPointer<LocalStore>) override
    {
        launched.append(drama);
        if (!hold)
            co_return;
        running = context.data();
        held.emplace();
        // Waits on a local copy sharing state with `held`, so replacing or resetting `held` cannot
        // destroy the awaited object.
        const Completion<void> released = *held;
        co_await released;
        running = nullptr;
    }
    // The null check matters when idle: `running` is null then, and a null context would otherwise
    // match it.
    [[nodiscard]] bool launching(const QObject *context) const override { return context && context == running; }
};

} // namespace test
