#pragma once

#include "core/clock.h"
#include "core/completion.h"
#include "core/failures.h"
#include "support/fake_repository.h"

#include <QHash>

#include <algorithm>
#include <QSet>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

// A repository of playback plans that logs every call as a line ("cancelPlayback", "resolve 1 q0",
// "resolveOnline 2 q720", "localPlayback 1", "fallback s1", "preload 2 q0", "cancelPreload", "release s1") and
// keeps count of the sessions it
// handed out and got back. A test may hold the plan requests or the cancels and settle them one by one, or
// make them fail.
class FakePlaybackRepository final : public FakeRepository
{
public:
    struct Held {
        QString call;
        Completion<PlaybackPlan> reply;
    };

    QStringList calls;
    bool holdPlans = false;
    QList<Held> heldPlans;
    bool holdCancels = false;
    QList<Completion<void>> heldCancels;
    // Raised by the plan requests (resolve, resolveOnline, localPlayback, fallback) while set.
    std::exception_ptr planFailure;
    std::optional<AppFailure> cancelFailure;
    // What localPlayback answers; none gives none.
    std::function<std::optional<PlaybackPlan>(const Episode &)> local;
    // Told of each release before it is counted, e.g. to check the session is no longer playing.
    std::function<void(const QString &)> onRelease;
    // Routes of every plan handed out.
    qint64 routeCount = 2;
    // The prepared plans "preload" answers: held until the test settles them, or failing; their prefetched
    // bytes and, when above 0, their expiry this far after the clock's now.
    bool holdPreloads = false;
    QList<Completion<std::optional<PlaybackPlan>>> heldPreloads;
    std::optional<AppFailure> preloadFailure;
    qint64 preloadBytes = 0;
    qint64 preloadExpiresInMs = 0;
    QStringList handedOut;
    QHash<QString, int> released;
    // Danmaku windows asked for ("<session> <startMs> <durationMs>") and cancels ("cancel"); each page is
    // answered at once and empty.
    QStringList danmakuCalls;
    // Raised by every danmaku window while set.
    std::optional<AppFailure> danmakuFailure;

    // A fresh online plan of `episode` on `route` of two.
    PlaybackPlan makePlan(const Episode &episode, qint64 route = 0)
    {
        PlaybackPlan plan;
        const QString session = QStringLiteral("s%1").arg(++m_sessions);
        plan.url = QStringLiteral("https://media.test/%1/%2.m3u8").arg(episode.number).arg(session);
        plan.headers = {{QStringLiteral("Referer"), QStringLiteral("https://media.test/")}};
        plan.session = session;
        plan.danmakuId = QStringLiteral("d%1").arg(episode.number);
        plan.routeIndex = route;
        plan.routeCount = routeCount;
        plan.quality = 720;
        plan.qualities = {720, 480};
        handedOut << session;
        return plan;
    }

    // Every session handed out was given back exactly once.
    [[nodiscard]] QString unreleased() const
    {
        QStringList faults;
        for (const QString &session : handedOut) {
            if (released.value(session) != 1)
                faults << session + QStringLiteral(" released %1 times").arg(released.value(session));
        }
        return faults.join(QStringLiteral("; "));
    }

    QCoro::Task<PlaybackPlan> resolve(Drama, Episode episode, int quality) override
    {
        return answer(QStringLiteral("resolve %1 q%2").arg(episode.number).arg(quality), episode, 0);
    }

    QCoro::Task<PlaybackPlan> resolveOnline(Drama, Episode episode, int quality) override
    {
        return answer(QStringLiteral("resolveOnline %1 q%2").arg(episode.number).arg(quality), episode, 0);
    }

    QCoro::Task<std::optional<PlaybackPlan>> localPlayback(Drama, Episode episode) override
    {
        calls << QStringLiteral("localPlayback %1").arg(episode.number);
        if (planFailure)
            std::rethrow_exception(planFailure);
        std::optional<PlaybackPlan> plan = local ? local(episode) : std::nullopt;
        if (plan && !plan->session.isEmpty())
            handedOut << plan->session;
        co_return plan;
    }

    QCoro::Task<PlaybackPlan> fallback(PlaybackPlan plan) override
    {
        Episode episode;
        episode.number = plan.url.section(u'/', 3, 3).toLongLong();
        return answer(QStringLiteral("fallback ") + plan.session, episode, plan.routeIndex + 1);
    }

    QCoro::Task<std::optional<PlaybackPlan>> preload(Drama, Episode episode, int quality) override
    {
        calls << QStringLiteral("preload %1 q%2").arg(episode.number).arg(quality);
        if (preloadFailure)
            throw *preloadFailure;
        if (holdPreloads) {
            const Completion<std::optional<PlaybackPlan>> held;
            heldPreloads << held;
            co_return co_await held;
        }
        co_return preparedPlan(episode);
    }

    // A plan as "preload" gives it, with the bytes and expiry asked for.
    PlaybackPlan preparedPlan(const Episode &episode)
    {
        PlaybackPlan plan = makePlan(episode);
        plan.prefetchedBytes = preloadBytes;
        if (preloadExpiresInMs > 0)
            plan.expiresAt = Clock::instance().nowMs() + preloadExpiresInMs;
        return plan;
    }

    QCoro::Task<> cancelPreload() override
    {
        calls << QStringLiteral("cancelPreload");
        co_return;
    }

    QCoro::Task<> cancelPlayback() override
    {
        calls << QStringLiteral("cancelPlayback");
        if (holdCancels) {
            const Completion<void> held;
            heldCancels << held;
            co_await held;
        }
        if (cancelFailure)
            throw *cancelFailure;
    }

    QCoro::Task<> release(QString session) override
    {
        if (session.isEmpty())
            co_return;
        calls << QStringLiteral("release ") + session;
        if (onRelease)
            onRelease(session);
        released[session] += 1;
    }

    QCoro::Task<DanmakuPage> danmaku(PlaybackPlan plan, qint64 startMs, qint64 durationMs) override
    {
        danmakuCalls << QStringLiteral("%1 %2 %3").arg(plan.session).arg(startMs).arg(durationMs);
        if (danmakuFailure)
            throw *danmakuFailure;
        DanmakuPage page;
        page.danmakuId = plan.danmakuId;
        page.startMs = startMs;
        page.nextMs = std::min(startMs + 30000, durationMs);
        co_return page;
    }

    QCoro::Task<> cancelDanmaku() override
    {
        danmakuCalls << QStringLiteral("cancel");
        co_return;
    }

    // Settles the oldest held plan request with a fresh plan (or the given failure).
    void answerNext(std::optional<AppFailure> failure = std::nullopt)
    {
        Held held = heldPlans.takeFirst();
        if (failure) {
            held.reply.fail(*failure);
            return;
        }
        Episode episode;
        episode.number = held.call.section(u' ', 1, 1).toLongLong();
        if (held.call.startsWith(QStringLiteral("fallback"))) {
            episode.number = m_fallbackEpisode;
            held.reply.resolve(makePlan(episode, 1));
            return;
        }
        held.reply.resolve(makePlan(episode));
    }

private:
    QCoro::Task<PlaybackPlan> answer(QString call, Episode episode, qint64 route)
    {
        calls << call;
        if (planFailure)
            std::rethrow_exception(planFailure);
        if (holdPlans) {
            m_fallbackEpisode = episode.number;
            Held held{call, {}};
            heldPlans << held;
            co_return co_await held.reply;
        }
        co_return makePlan(episode, route);
    }

    int m_sessions = 0;
    qint64 m_fallbackEpisode = 0;
};
