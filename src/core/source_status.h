#pragma once

#include "core/models.h"

// One step of a source health check.
class SourceHealthStep
{
    Q_GADGET
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString state READ state CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(QString host READ host CONSTANT)
    Q_PROPERTY(QString cfRay READ cfRay CONSTANT)
    Q_PROPERTY(qint64 httpStatus READ httpStatus CONSTANT)
    Q_PROPERTY(qint64 elapsedMs READ elapsedMs CONSTANT)

public:
    SourceHealthStep() = default;

    [[nodiscard]] static SourceHealthStep fromJson(const Json &object);

    [[nodiscard]] const QString &name() const { return m_name; }
    [[nodiscard]] const QString &state() const { return m_state; }
    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const QString &host() const { return m_host; }
    // The request id the source's content-delivery network reported.
    [[nodiscard]] const QString &cfRay() const { return m_cfRay; }
    [[nodiscard]] qint64 httpStatus() const { return m_httpStatus; }
    [[nodiscard]] qint64 elapsedMs() const { return m_elapsedMs; }

    friend bool operator==(const SourceHealthStep &, const SourceHealthStep &) = default;

private:
    QString m_name;
    QString m_state;
    QString m_message;
    QString m_host;
    QString m_cfRay;
    qint64 m_httpStatus = 0;
    qint64 m_elapsedMs = 0;
};

// The result of a source's last health check.
class SourceHealth
{
    Q_GADGET
    Q_PROPERTY(QVariant checkedAt READ checkedAtValue CONSTANT)
    Q_PROPERTY(QString state READ state CONSTANT)
    Q_PROPERTY(QString sample READ sample CONSTANT)
    Q_PROPERTY(QVariantList steps READ stepList CONSTANT)

public:
    SourceHealth() = default;

    [[nodiscard]] static SourceHealth fromJson(const Json &object);

    [[nodiscard]] const std::optional<DateTime> &checkedAt() const { return m_checkedAt; }
    [[nodiscard]] const QString &state() const { return m_state; }
    // What the check fetched.
    [[nodiscard]] const QString &sample() const { return m_sample; }
    [[nodiscard]] const QList<SourceHealthStep> &steps() const { return m_steps; }
    [[nodiscard]] QVariant checkedAtValue() const;
    [[nodiscard]] QVariantList stepList() const { return toVariantList(m_steps); }

    friend bool operator==(const SourceHealth &, const SourceHealth &) = default;

private:
    std::optional<DateTime> m_checkedAt;
    QString m_state;
    QString m_sample;
    QList<SourceHealthStep> m_steps;
};

// The core's report on one source's local library and the job that fills or checks it.
class SourceStatus
{
    Q_GADGET
    Q_PROPERTY(QString source READ source CONSTANT)
    Q_PROPERTY(QString operation READ operation CONSTANT)
    Q_PROPERTY(QString stage READ stage CONSTANT)
    Q_PROPERTY(QString error READ error CONSTANT)
    Q_PROPERTY(QString storageError READ storageError CONSTANT)
    Q_PROPERTY(qint64 count READ count CONSTANT)
    Q_PROPERTY(qint64 page READ page CONSTANT)
    Q_PROPERTY(qint64 completed READ completed CONSTANT)
    Q_PROPERTY(qint64 total READ total CONSTANT)
    Q_PROPERTY(qint64 added READ added CONSTANT)
    Q_PROPERTY(qint64 unknownVip READ unknownVip CONSTANT)
    Q_PROPERTY(bool hasMore READ hasMore CONSTANT)
    Q_PROPERTY(bool running READ running CONSTANT)
    Q_PROPERTY(QVariant updatedAt READ updatedAtValue CONSTANT)
    Q_PROPERTY(QVariant startedAt READ startedAtValue CONSTANT)
    Q_PROPERTY(QVariant finishedAt READ finishedAtValue CONSTANT)
    Q_PROPERTY(QVariant retryAt READ retryAtValue CONSTANT)
    Q_PROPERTY(QVariant health READ healthValue CONSTANT)

public:
    SourceStatus() = default;

    [[nodiscard]] static SourceStatus fromJson(const Json &object);
    // What a repository without source management reports: that source, all counts 0, nothing running.
    [[nodiscard]] static SourceStatus idle(const QString &source);

    [[nodiscard]] const QString &source() const { return m_source; }
    [[nodiscard]] const QString &operation() const { return m_operation; }
    // Worded by the core.
    [[nodiscard]] const QString &stage() const { return m_stage; }
    [[nodiscard]] const QString &error() const { return m_error; }
    [[nodiscard]] const QString &storageError() const { return m_storageError; }
    [[nodiscard]] qint64 count() const { return m_count; }
    [[nodiscard]] qint64 page() const { return m_page; }
    [[nodiscard]] qint64 completed() const { return m_completed; }
    // 0 when unknown.
    [[nodiscard]] qint64 total() const { return m_total; }
    [[nodiscard]] qint64 added() const { return m_added; }
    [[nodiscard]] qint64 unknownVip() const { return m_unknownVip; }
    [[nodiscard]] bool hasMore() const { return m_hasMore; }
    [[nodiscard]] bool running() const { return m_running; }
    [[nodiscard]] const std::optional<DateTime> &updatedAt() const { return m_updatedAt; }
    [[nodiscard]] const std::optional<DateTime> &startedAt() const { return m_startedAt; }
    [[nodiscard]] const std::optional<DateTime> &finishedAt() const { return m_finishedAt; }
    // Earliest time the source may be asked again.
    [[nodiscard]] const std::optional<DateTime> &retryAt() const { return m_retryAt; }
    [[nodiscard]] const std::optional<SourceHealth> &health() const { return m_health; }

    // Whole seconds until retryAt by the clock, rounded up, 0..3600; 0 without retryAt.
    [[nodiscard]] int retrySeconds() const;

    [[nodiscard]] QVariant updatedAtValue() const;
    [[nodiscard]] QVariant startedAtValue() const;
    [[nodiscard]] QVariant finishedAtValue() const;
    [[nodiscard]] QVariant retryAtValue() const;
    [[nodiscard]] QVariant healthValue() const;

    friend bool operator==(const SourceStatus &, const SourceStatus &) = default;

private:
    QString m_source;
    QString m_operation;
    QString m_stage;
    QString m_error;
    QString m_storageError;
    qint64 m_count = 0;
    qint64 m_page = 0;
    qint64 m_completed = 0;
    qint64 m_total = 0;
    qint64 m_added = 0;
    qint64 m_unknownVip = 0;
    bool m_hasMore = false;
    bool m_running = false;
    std::optional<DateTime> m_updatedAt;
    std::optional<DateTime> m_startedAt;
    std::optional<DateTime> m_finishedAt;
    std::optional<DateTime> m_retryAt;
    std::optional<SourceHealth> m_health;
};

// The time fields of source replies: the value's text form as ISO-8601, in local time; absent when it does not
// parse or its year, in the text's own zone, is before 2000. Pass nullptr for a missing value.
[[nodiscard]] std::optional<DateTime> sourceTime(const Json *value);
