#pragma once

#include "core/playback_plan.h"

#include <QPointer>

#include <optional>

class AppRepository;

// Owns one playback plan the core handed out and gives its session back exactly once: when the lease is
// dropped (destroyed, reset or assigned over), unless it was handed on by a move first. The release is fire and
// forget, so a lease may end anywhere, in a coroutine whose screen is gone included; a repository already gone
// takes nothing back. The holder closes the plan in the player before it drops the lease.
class PlanLease
{
public:
    PlanLease() = default;
    PlanLease(AppRepository *repository, PlaybackPlan plan);
    ~PlanLease();
    PlanLease(PlanLease &&other) noexcept;
    PlanLease &operator=(PlanLease &&other) noexcept;
    PlanLease(const PlanLease &) = delete;
    PlanLease &operator=(const PlanLease &) = delete;

    // None once dropped or handed on.
    [[nodiscard]] const std::optional<PlaybackPlan> &plan() const { return m_plan; }
    [[nodiscard]] explicit operator bool() const { return m_plan.has_value(); }
    [[nodiscard]] const PlaybackPlan *operator->() const { return &*m_plan; }
    [[nodiscard]] const PlaybackPlan &operator*() const { return *m_plan; }

    // Drops the plan now; its session goes back after the lease already shows none.
    void reset();

private:
    QPointer<AppRepository> m_repository;
    std::optional<PlaybackPlan> m_plan;
};
