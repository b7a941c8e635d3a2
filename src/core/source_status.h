#pragma once

#include "core/date_time.h"
#include "core/json.h"
#include "core/variant_list.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <optional>

// One step of a source health check.
class SourceHealthStep
{
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString state MEMBER state CONSTANT)
    Q_PROPERTY(QString message MEMBER message CONSTANT)
    Q_PROPERTY(QString host MEMBER host CONSTANT)
    Q_PROPERTY(QString cfRay MEMBER cfRay CONSTANT)
    Q_PROPERTY(qint64 httpStatus MEMBER httpStatus CONSTANT)
    Q_PROPERTY(qint64 elapsedMs MEMBER elapsedMs CONSTANT)

public:
    QString name{};
    QString state{};
    QString message{};
    QString host{};
    // The request id the source's content-delivery network reported.
    QString cfRay{};
    qint64 httpStatus = 0;
    qint64 elapsedMs = 0;

    [[nodiscard]] static SourceHealthStep fromJson(const Json &object);

    friend bool operator==(const SourceHealthStep &, const SourceHealthStep &) = default;
};

// The result of a source's last health check.
class SourceHealth
{
    Q_GADGET
    Q_PROPERTY(QVariant checkedAt READ checkedAtValue CONSTANT)
    Q_PROPERTY(QString state MEMBER state CONSTANT)
    Q_PROPERTY(QString sample MEMBER sample CONSTANT)
    Q_PROPERTY(QVariantList steps READ stepList CONSTANT)

public:
    std::optional<DateTime> checkedAt{};
    QString state{};
    // What the check fetched.
    QString sample{};
    QList<SourceHealthStep> steps{};

    [[nodiscard]] static SourceHealth fromJson(const Json &object);

    [[nodiscard]] QVariant checkedAtValue() const;
    [[nodiscard]] QVariantList stepList() const { return toVariantList(steps); }

    friend bool operator==(const SourceHealth &, const SourceHealth &) = default;
};

// The core's report on one source's local library and the job that fills or checks it.
class SourceStatus
{
    Q_GADGET
    Q_PROPERTY(QString source MEMBER source CONSTANT)
    Q_PROPERTY(QString operation MEMBER operation CONSTANT)
    Q_PROPERTY(QString stage MEMBER stage CONSTANT)
    Q_PROPERTY(QString error MEMBER error CONSTANT)
    Q_PROPERTY(QString storageError MEMBER storageError CONSTANT)
    Q_PROPERTY(qint64 count MEMBER count CONSTANT)
    Q_PROPERTY(qint64 page MEMBER page CONSTANT)
    Q_PROPERTY(qint64 completed MEMBER completed CONSTANT)
    Q_PROPERTY(qint64 total MEMBER total CONSTANT)
    Q_PROPERTY(qint64 added MEMBER added CONSTANT)
    Q_PROPERTY(qint64 unknownVip MEMBER unknownVip CONSTANT)
    Q_PROPERTY(bool hasMore MEMBER hasMore CONSTANT)
    Q_PROPERTY(bool running MEMBER running CONSTANT)
    Q_PROPERTY(QVariant updatedAt READ updatedAtValue CONSTANT)
    Q_PROPERTY(QVariant startedAt READ startedAtValue CONSTANT)
    Q_PROPERTY(QVariant finishedAt READ finishedAtValue CONSTANT)
    Q_PROPERTY(QVariant retryAt READ retryAtValue CONSTANT)
    Q_PROPERTY(QVariant health READ healthValue CONSTANT)

public:
    QString source{};
    QString operation{};
    // Worded by the core.
    QString stage{};
    QString error{};
    QString storageError{};
    qint64 count = 0;
    qint64 page = 0;
    qint64 completed = 0;
    // 0 when unknown.
    qint64 total = 0;
    qint64 added = 0;
    qint64 unknownVip = 0;
    bool hasMore = false;
    bool running = false;
    std::optional<DateTime> updatedAt{};
    std::optional<DateTime> startedAt{};
    std::optional<DateTime> finishedAt{};
    // Earliest time the source may be asked again.
    std::optional<DateTime> retryAt{};
    std::optional<SourceHealth> health{};

    [[nodiscard]] static SourceStatus fromJson(const Json &object);
    // What a repository without source management reports: that source, all counts 0, nothing running.
    [[nodiscard]] static SourceStatus idle(const QString &source);

    // Whole seconds until retryAt by the clock, rounded up, 0..3600; 0 without retryAt.
    [[nodiscard]] int retrySeconds() const;

    [[nodiscard]] QVariant updatedAtValue() const;
    [[nodiscard]] QVariant startedAtValue() const;
    [[nodiscard]] QVariant finishedAtValue() const;
    [[nodiscard]] QVariant retryAtValue() const;
    [[nodiscard]] QVariant healthValue() const;

    friend bool operator==(const SourceStatus &, const SourceStatus &) = default;
};

// The time fields of source replies: the value's text form as ISO-8601, in local time; absent when it does not
// parse or its year, in the text's own zone, is before 2000. Pass nullptr for a missing value.
[[nodiscard]] std::optional<DateTime> sourceTime(const Json *value);
