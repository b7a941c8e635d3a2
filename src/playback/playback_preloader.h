#pragma once

#include "core/drama.h"
#include "core/playback_plan.h"

#include <optional>

class AppRepository;

// Holds the next episode's plan prepared ahead of time. This one prepares nothing yet, so it never has a plan
// to hand over.
class PlaybackPreloader
{
public:
    explicit PlaybackPreloader(AppRepository *repository) : m_repository(repository) {}

    // The prepared plan when it is exactly the episode asked for; the caller then owns it.
    [[nodiscard]] std::optional<PlaybackPlan> take(const Drama &, const Episode &, bool /*online*/, int /*quality*/)
    {
        return std::nullopt;
    }
    void clear() {}
    void dispose() { m_disposed = true; }
    [[nodiscard]] bool disposed() const { return m_disposed; }

private:
    AppRepository *m_repository;
    bool m_disposed = false;
};
