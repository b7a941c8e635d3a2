#pragma once

#include "core/playback_plan.h"

#include <optional>

class AppRepository;

// Pages the viewers' comments of the bound plan along the playing position. This one loads none yet: it keeps
// what the player screen last told it.
class DanmakuController
{
public:
    // What the player screen hands over at every change of its state.
    struct Feed {
        bool allowed = false;
        bool buffering = false;
        // Seconds.
        double duration = 0;
        bool visible = false;
        bool playing = false;
        double rate = 1.0;
        double position = 0;

        friend bool operator==(const Feed &, const Feed &) = default;
    };

    DanmakuController(AppRepository *repository, bool enabled) : m_repository(repository), m_enabled(enabled) {}

    void bind(const PlaybackPlan &plan) { m_plan = plan; }
    void unbind() { m_plan.reset(); }
    [[nodiscard]] const std::optional<PlaybackPlan> &plan() const { return m_plan; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    [[nodiscard]] bool enabled() const { return m_enabled; }
    void update(const Feed &feed) { m_feed = feed; }
    [[nodiscard]] const Feed &feed() const { return m_feed; }
    void seekBegan() {}
    void seekEnded(double /*position*/) {}
    void dispose() { m_plan.reset(); }

private:
    AppRepository *m_repository;
    bool m_enabled;
    std::optional<PlaybackPlan> m_plan;
    Feed m_feed;
};
