/*
 * Turns JSON replies about a source into plain value records and offers their optional members as
 * variants for the property readers. A status reads its flat fields, then hands a nested health
 * object to the health reader, which hands each step to the step reader. The time fields all pass
 * through sourceTime(), so one year limit holds for them all. The records keep no link to the
 * JSON, and only retrySeconds() depends on the clock.
 */
#include "core/source_status.h"

#include "core/clock.h"
#include "core/record_json.h"

#include <algorithm>

namespace {

QVariant timeValue(const std::optional<DateTime> &time)
{
    // An absent time is a variant holding nullptr, which QML reads as null; an invalid QVariant
    // would read as undefined.
    return time ? QVariant(time->toQDateTime()) : QVariant::fromValue(nullptr);
}

std::optional<DateTime> timeMember(const Json &object, std::string_view key)
{
    // A missing key arrives as nullptr, which sourceTime() turns into an absent time.
    return sourceTime(json::find(object, key));
}

} // namespace

std::optional<DateTime> sourceTime(const Json *value)
{
    if (value == nullptr)
        return std::nullopt;
    int year = 0;
    // The year is taken before the change to local time, so the result does not depend on the
    // machine's zone: "2000-01-01T00:30:00+09:00" passes although it is still 1999 in UTC.
    const std::optional<DateTime> time = DateTime::parse(json::textForm(*value), &year);
    if (!time || year < 2000)
        return std::nullopt;
    return time->toLocal();
}

SourceHealthStep SourceHealthStep::fromJson(const Json &object)
{
    records::requireObject(object);
    SourceHealthStep step;
    step.name = json::text(object, "name");
    step.state = json::text(object, "state");
    step.message = json::text(object, "message");
    step.host = json::text(object, "host");
    step.cfRay = json::text(object, "cfRay");
    step.httpStatus = records::integer(object, "httpStatus");
    step.elapsedMs = records::integer(object, "elapsedMs");
    return step;
}

SourceHealth SourceHealth::fromJson(const Json &object)
{
    records::requireObject(object);
    SourceHealth health;
    health.checkedAt = timeMember(object, "checkedAt");
    health.state = json::text(object, "state");
    health.sample = json::text(object, "sample");
    // Without a list the steps stay empty; otherwise they keep the order of the reply.
    if (const Json *steps = records::list(object, "steps")) {
        for (const Json &step : *steps)
            health.steps.append(SourceHealthStep::fromJson(step));
    }
    return health;
}

QVariant SourceHealth::checkedAtValue() const
{
    return timeValue(checkedAt);
}

SourceStatus SourceStatus::fromJson(const Json &object)
{
    records::requireObject(object);
    SourceStatus status;
    status.source = json::text(object, "source");
    status.operation = json::text(object, "operation");
    status.stage = json::text(object, "stage");
    status.error = json::text(object, "error");
    status.storageError = json::text(object, "storageError");
    status.count = records::integer(object, "count");
    status.unknownVip = records::integer(object, "unknownVip");
    status.page = records::integer(object, "page");
    status.completed = records::integer(object, "completed");
    status.total = records::integer(object, "total");
    status.added = records::integer(object, "added");
    status.hasMore = records::flag(object, "hasMore");
    status.running = records::flag(object, "running");
    status.updatedAt = timeMember(object, "updatedAt");
    status.startedAt = timeMember(object, "startedAt");
    status.finishedAt = timeMember(object, "finishedAt");
    status.retryAt = timeMember(object, "retryAt");
    // A health report of the wrong shape is not worth failing the status for.
    if (const Json *health = json::find(object, "health"); health != nullptr && health->is_object())
        status.health = SourceHealth::fromJson(*health);
    return status;
}

SourceStatus SourceStatus::idle(const QString &source)
{
    // The member initialisers supply the rest: times and health are absent, so retrySeconds()
    // gives 0.
    SourceStatus status;
    status.source = source;
    return status;
}

int SourceStatus::retrySeconds() const
{
    if (!retryAt)
        return 0;
    // Microseconds become milliseconds by truncation, so a time less than a millisecond ahead
    // already counts as reached.
    const qint64 aheadMs = (retryAt->microsSinceEpoch() - Clock::instance().nowMicros()) / 1000;
    if (aheadMs <= 0)
        return 0;
    // Adding 999 rounds up: 1 and 1000 ms give 1 second, 1001 ms give 2. The cap is applied in 64
    // bits before the cast, so a distant retry time cannot overflow the int.
    return int(std::min<qint64>((aheadMs + 999) / 1000, 3600));
}

QVariant SourceStatus::updatedAtValue() const
{
    return timeValue(updatedAt);
}

QVariant SourceStatus::startedAtValue() const
{
    return timeValue(startedAt);
}

QVariant SourceStatus::finishedAtValue() const
{
    return timeValue(finishedAt);
}

QVariant SourceStatus::retryAtValue() const
{
    return timeValue(retryAt);
}

QVariant SourceStatus::healthValue() const
{
    // The variant holds a copy of the report, or null as for an absent time.
    return health ? QVariant::fromValue(*health) : QVariant::fromValue(nullptr);
}
