#include "core/source_status.h"

#include "core/clock.h"
#include "core/record_json.h"

#include <algorithm>

namespace {

QVariant timeValue(const std::optional<DateTime> &time)
{
    return time ? QVariant(time->toQDateTime()) : QVariant::fromValue(nullptr);
}

std::optional<DateTime> timeMember(const Json &object, std::string_view key)
{
    return sourceTime(json::find(object, key));
}

} // namespace

std::optional<DateTime> sourceTime(const Json *value)
{
    if (value == nullptr)
        return std::nullopt;
    int year = 0;
    const std::optional<DateTime> time = DateTime::parse(json::textForm(*value), &year);
    if (!time || year < 2000)
        return std::nullopt;
    return time->toLocal();
}

SourceHealthStep SourceHealthStep::fromJson(const Json &object)
{
    records::requireObject(object);
    SourceHealthStep step;
    step.m_name = json::text(object, "name");
    step.m_state = json::text(object, "state");
    step.m_message = json::text(object, "message");
    step.m_host = json::text(object, "host");
    step.m_cfRay = json::text(object, "cfRay");
    step.m_httpStatus = records::integer(object, "httpStatus");
    step.m_elapsedMs = records::integer(object, "elapsedMs");
    return step;
}

SourceHealth SourceHealth::fromJson(const Json &object)
{
    records::requireObject(object);
    SourceHealth health;
    health.m_checkedAt = timeMember(object, "checkedAt");
    health.m_state = json::text(object, "state");
    health.m_sample = json::text(object, "sample");
    if (const Json *steps = records::list(object, "steps")) {
        for (const Json &step : *steps)
            health.m_steps.append(SourceHealthStep::fromJson(step));
    }
    return health;
}

QVariant SourceHealth::checkedAtValue() const
{
    return timeValue(m_checkedAt);
}

SourceStatus SourceStatus::fromJson(const Json &object)
{
    records::requireObject(object);
    SourceStatus status;
    status.m_source = json::text(object, "source");
    status.m_operation = json::text(object, "operation");
    status.m_stage = json::text(object, "stage");
    status.m_error = json::text(object, "error");
    status.m_storageError = json::text(object, "storageError");
    status.m_count = records::integer(object, "count");
    status.m_unknownVip = records::integer(object, "unknownVip");
    status.m_page = records::integer(object, "page");
    status.m_completed = records::integer(object, "completed");
    status.m_total = records::integer(object, "total");
    status.m_added = records::integer(object, "added");
    status.m_hasMore = records::flag(object, "hasMore");
    status.m_running = records::flag(object, "running");
    status.m_updatedAt = timeMember(object, "updatedAt");
    status.m_startedAt = timeMember(object, "startedAt");
    status.m_finishedAt = timeMember(object, "finishedAt");
    status.m_retryAt = timeMember(object, "retryAt");
    // A health report of the wrong shape is not worth failing the status for.
    if (const Json *health = json::find(object, "health"); health != nullptr && health->is_object())
        status.m_health = SourceHealth::fromJson(*health);
    return status;
}

SourceStatus SourceStatus::idle(const QString &source)
{
    SourceStatus status;
    status.m_source = source;
    return status;
}

int SourceStatus::retrySeconds() const
{
    if (!m_retryAt)
        return 0;
    const qint64 aheadMs = (m_retryAt->microsSinceEpoch() - Clock::instance().nowMicros()) / 1000;
    if (aheadMs <= 0)
        return 0;
    return int(std::min<qint64>((aheadMs + 999) / 1000, 3600));
}

QVariant SourceStatus::updatedAtValue() const
{
    return timeValue(m_updatedAt);
}

QVariant SourceStatus::startedAtValue() const
{
    return timeValue(m_startedAt);
}

QVariant SourceStatus::finishedAtValue() const
{
    return timeValue(m_finishedAt);
}

QVariant SourceStatus::retryAtValue() const
{
    return timeValue(m_retryAt);
}

QVariant SourceStatus::healthValue() const
{
    return m_health ? QVariant::fromValue(*m_health) : QVariant::fromValue(nullptr);
}
