#pragma once

#include "core/drama.h"
#include "core/json.h"

#include <QList>
#include <QMetaType>
#include <QString>

// The core's snapshot of one episode download.
class DownloadJob
{
    Q_GADGET
    Q_PROPERTY(qint64 created MEMBER created CONSTANT)
    Q_PROPERTY(qint64 revision MEMBER revision CONSTANT)
    Q_PROPERTY(bool archived MEMBER archived CONSTANT)
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(Drama drama MEMBER drama CONSTANT)
    Q_PROPERTY(Episode episode MEMBER episode CONSTANT)
    Q_PROPERTY(QString state MEMBER state CONSTANT)
    Q_PROPERTY(qint64 bytes MEMBER bytes CONSTANT)
    Q_PROPERTY(double progress MEMBER progress CONSTANT)
    Q_PROPERTY(qint64 actualQuality MEMBER actualQuality CONSTANT)
    Q_PROPERTY(QString error MEMBER error CONSTANT)
    Q_PROPERTY(QString stateLabel READ stateLabel CONSTANT)
    Q_PROPERTY(bool active READ active CONSTANT)
    Q_PROPERTY(bool resumable READ resumable CONSTANT)
    Q_PROPERTY(bool completed READ completed CONSTANT)

public:
    qint64 created = 0;
    qint64 revision = 0;
    bool archived = false;
    QString id{};
    Drama drama{};
    Episode episode{};
    QString state = QStringLiteral("failed");
    qint64 bytes = 0;
    // 0..1.
    double progress = 0;
    qint64 actualQuality = 0;
    QString error{};

    [[nodiscard]] static DownloadJob fromJson(const Json &object);
    // The "jobs" of a "downloads" reply: elements that are not objects are skipped, a malformed job fails the list.
    [[nodiscard]] static QList<DownloadJob> listFromJson(const Json &data);
    // The same, moving the chapters out of a reply the caller no longer needs.
    [[nodiscard]] static QList<DownloadJob> listFromJson(Json &&data);

    [[nodiscard]] QString stateLabel() const;
    [[nodiscard]] bool active() const;
    [[nodiscard]] bool resumable() const;
    [[nodiscard]] bool completed() const;
    // Names the exact file a job produced, so that a file downloaded again or replaced is recognised.
    [[nodiscard]] QString versionKey() const;

    friend bool operator==(const DownloadJob &, const DownloadJob &) = default;
};
