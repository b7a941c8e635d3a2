#pragma once

#include "core/json.h"
#include "core/variant_list.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

// The metadata record of one drama of one source. A default one is what an empty object reads as.
class Drama
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString source MEMBER source CONSTANT)
    Q_PROPERTY(QString sourceId MEMBER sourceId CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString description MEMBER description CONSTANT)
    Q_PROPERTY(QString cover MEMBER cover CONSTANT)
    Q_PROPERTY(qint64 episodes MEMBER episodes CONSTANT)
    Q_PROPERTY(QString category MEMBER category CONSTANT)
    Q_PROPERTY(QVariant vip READ vipValue CONSTANT)
    Q_PROPERTY(QString heat MEMBER heat CONSTANT)
    Q_PROPERTY(QString views MEMBER views CONSTANT)
    Q_PROPERTY(QString onlineDate MEMBER onlineDate CONSTANT)
    Q_PROPERTY(QStringList tags MEMBER tags CONSTANT)
    Q_PROPERTY(QString releaseStatus MEMBER releaseStatus CONSTANT)

public:
    enum class Vip : quint8 { Unknown, Yes, No };
    Q_ENUM(Vip)

    [[nodiscard]] static const QString &defaultSource();
    [[nodiscard]] static const QString &defaultTitle();
    [[nodiscard]] static bool isGenericCategory(const QString &category);

    QString id{};
    QString source = defaultSource();
    QString sourceId{};
    QString title = defaultTitle();
    QString description{};
    QString cover{};
    // Below 1 means unknown.
    qint64 episodes = 0;
    QString category{};
    Vip vip = Vip::Unknown;
    QString heat{};
    QString views{};
    QString onlineDate{};
    QStringList tags{};
    QString releaseStatus{};

    [[nodiscard]] static Drama fromJson(const Json &object);
    [[nodiscard]] Json toJson() const;
    // Called on the older record: the newer values win unless they count as missing.
    [[nodiscard]] Drama merge(const Drama &newer) const;

    // true, false or null for views.
    [[nodiscard]] QVariant vipValue() const;

    friend bool operator==(const Drama &, const Drama &) = default;
};

// One episode of a drama.
class Episode
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(qint64 number MEMBER number CONSTANT)
    Q_PROPERTY(bool vip MEMBER vip CONSTANT)

public:
    // Kept exactly as delivered, member order included: the core wants it back unchanged.
    Json chapter = Json::object();
    QString id{};
    QString title{};
    // Sent to the core as "index".
    qint64 number = 0;
    bool vip = false;

    // Reads the core's raw chapter object at its 1-based position in the list it came in. Raises FormatError
    // when "id" or "title" is present and not text.
    [[nodiscard]] static Episode fromJson(Json chapter, qint64 position);

    friend bool operator==(const Episode &, const Episode &) = default;
};

// A drama with its episodes, the reply of "detail".
class DramaDetail
{
    Q_GADGET
    Q_PROPERTY(Drama drama MEMBER drama CONSTANT)
    Q_PROPERTY(QVariantList episodes READ episodeList CONSTANT)
    Q_PROPERTY(QString warning MEMBER warning CONSTANT)

public:
    Drama drama{};
    QList<Episode> episodes{};
    QString warning{};

    [[nodiscard]] static DramaDetail fromJson(const Json &object);
    // Moves the chapters out of a reply the caller no longer needs instead of copying them.
    [[nodiscard]] static DramaDetail fromJson(Json &&object);

    [[nodiscard]] QVariantList episodeList() const;

    friend bool operator==(const DramaDetail &, const DramaDetail &) = default;
};
