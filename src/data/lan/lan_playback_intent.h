#pragma once

#include "core/drama.h"
#include "core/json.h"

#include <QString>

#include <QCoroTask>

#include <functional>

class LanPlaybackLink;

// What a sender asks the paired device to play: an episode of a drama from a position.
struct LanPlaybackIntent {
    Drama drama;
    // May be empty; at most 1,024 characters.
    QString episodeId;
    // 1 .. 1,000,000.
    int episode = 1;
    // Seconds, 0 .. 604,800.
    double position = 0;
    // A receiver accepts only a playing sender.
    bool playing = true;

    // The same episode of the same drama has the same identity at any position.
    [[nodiscard]] QString identity() const;
    // {"drama" (compact), "episodeId", "episode", "position", "playing"}.
    [[nodiscard]] Json toJson() const;
};

// What the player hands to a push: the current intent, whether the push still applies, and the step that runs
// once the receiver plays (the player pauses itself there).
struct LanPushRequest {
    std::function<QCoro::Task<>()> onStarted;
    std::function<LanPlaybackIntent()> intent;
    std::function<bool()> isCurrent;
};

using LanPushFlow = std::function<QCoro::Task<>(LanPlaybackLink *controller, LanPushRequest request)>;

// The player's push: chooses a device, then runs the push panel until it closes; fails with the message to show.
// Without an installed flow no device is chosen and nothing is pushed.
QCoro::Task<> showLanPush(LanPlaybackLink *controller, LanPushRequest request);
// The LAN screens install the device chooser and push panel here; an empty flow restores the default.
void setLanPushFlow(LanPushFlow flow);
