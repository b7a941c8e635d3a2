#pragma once

#include "core/json.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <utility>

// A resolved, playable stream of one episode.
class PlaybackPlan
{
    Q_GADGET
    Q_PROPERTY(QString url MEMBER url CONSTANT)
    Q_PROPERTY(qint64 quality MEMBER quality CONSTANT)
    Q_PROPERTY(QVariantList qualities READ qualityList CONSTANT)
    Q_PROPERTY(QString danmakuId MEMBER danmakuId CONSTANT)
    Q_PROPERTY(qint64 routeIndex MEMBER routeIndex CONSTANT)
    Q_PROPERTY(qint64 routeCount MEMBER routeCount CONSTANT)
    Q_PROPERTY(bool local MEMBER local CONSTANT)
    Q_PROPERTY(bool hasAlternative READ hasAlternative CONSTANT)

public:
    // Request headers in the order the core gave them.
    using Headers = QList<std::pair<QString, QString>>;

    QString url{};
    Headers headers{};
    QString decryptionKey{};
    qint64 quality = 0;
    // Distinct, highest first.
    QList<qint64> qualities{};
    QString session{};
    QString danmakuId{};
    qint64 prefetchedBytes = 0;
    // Milliseconds since the epoch; 0 when no expiry is known.
    qint64 expiresAt = 0;
    qint64 routeIndex = 0;
    qint64 routeCount = 1;
    bool local = false;

    [[nodiscard]] static PlaybackPlan fromJson(const Json &object);
    // A plan that plays one finished local file: no headers, key, session or danmaku, route 0 of 1.
    [[nodiscard]] static PlaybackPlan localFile(QString path);

    // Another route can be asked for with "fallback".
    [[nodiscard]] bool hasAlternative() const;
    [[nodiscard]] QVariantList qualityList() const;

    friend bool operator==(const PlaybackPlan &, const PlaybackPlan &) = default;
};
