#pragma once

#include "core/completion.h"
#include "core/failures.h"
#include "core/lan_incoming_playback.h"
#include "data/lan/lan_playback_intent.h"

#include <QString>

#include <exception>
#include <optional>

namespace test {

// The LAN link as the player meets it: counts flushes, keeps the host and shows a push as a test sets it.
class RecordingLink final : public LanPlaybackLink
{
public:
    int flushes = 0;
    std::optional<LanPlaybackHost> host;
    bool push = false;
    QString device;
    void setPlaybackHost(std::optional<LanPlaybackHost> value) override { host = std::move(value); }
    void detachPlayback(const QString &token) override
    {
        if (host && host->token == token)
            host.reset();
    }
    void flush() override { ++flushes; }
    [[nodiscard]] bool pushing() const override { return push; }
    [[nodiscard]] QString connectedDeviceName() const override { return device; }
    void show(bool pushing, const QString &name)
    {
        push = pushing;
        device = name;
        Q_EMIT pushChanged();
    }
};

// Installs a link as the application's for the scope.
struct LanLinkScope {
    explicit LanLinkScope(LanPlaybackLink *link) { LanPlaybackLink::setInstance(link); }
    ~LanLinkScope() { LanPlaybackLink::setInstance(nullptr); }
    LanLinkScope(const LanLinkScope &) = delete;
    LanLinkScope &operator=(const LanLinkScope &) = delete;
};

// A push flow a test installs: it records the request and answers as the test says, at once or when released.
struct FakePush {
    FakePush()
    {
        setLanPushFlow([this](LanPlaybackLink *controller, LanPushRequest request) {
            return run(controller, std::move(request));
        });
    }
    ~FakePush() { setLanPushFlow({}); }
    FakePush(const FakePush &) = delete;
    FakePush &operator=(const FakePush &) = delete;

    QCoro::Task<> run(LanPlaybackLink *controller, LanPushRequest request)
    {
        ++runs;
        seenController = controller;
        intent = request.intent();
        currentAtStart = request.isCurrent();
        if (hold)
            co_await released;
        if (failure)
            std::rethrow_exception(failure);
        if (!start)
            co_return;
        // What the panel does: a failed start is its outcome, shown there, not rethrown.
        try {
            co_await request.onStarted();
            started = QStringLiteral("started");
        } catch (const StateError &error) {
            started = error.message();
        }
    }

    int runs = 0;
    LanPlaybackLink *seenController = nullptr;
    LanPlaybackIntent intent;
    bool currentAtStart = false;
    bool hold = false;
    Completion<void> released;
    // Whether the receiver "plays", which runs the player's start step.
    bool start = true;
    std::exception_ptr failure;
    QString started;
};

} // namespace test
