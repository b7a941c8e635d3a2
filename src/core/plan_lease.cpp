/*
 * Hands a plan from lease to lease by swapping both members for empty values, so only the last
 * holder has a session to release.
 */
#include "core/plan_lease.h"

#include "core/app_repository.h"
#include "core/async.h"

#include <utility>

PlanLease::PlanLease(AppRepository *repository, PlaybackPlan plan) : m_repository(repository), m_plan(std::move(plan))
{
}

PlanLease::~PlanLease()
{
    reset();
}

PlanLease::PlanLease(PlanLease &&other) noexcept
    : m_repository(std::exchange(other.m_repository, nullptr)), m_plan(std::exchange(other.m_plan, std::nullopt))
{
}

PlanLease &PlanLease::operator=(PlanLease &&other) noexcept
{
    // Without this check a self-move would release the very plan it is meant to keep.
    if (this != &other) {
        reset();
        m_repository = std::exchange(other.m_repository, nullptr);
        m_plan = std::exchange(other.m_plan, std::nullopt);
    }
    return *this;
}

void PlanLease::reset()
{
    // Emptied before the release starts: whoever the repository tells sees the plan closed already.
    const QPointer<AppRepository> repository = std::exchange(m_repository, nullptr);
    const std::optional<PlaybackPlan> plan = std::exchange(m_plan, std::nullopt);
    // A second reset, or one on a moved-from lease, finds no plan and stops here.
    if (repository && plan && !plan->session.isEmpty())
        fireAndForget(repository->release(plan->session));
}
