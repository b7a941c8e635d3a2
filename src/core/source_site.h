#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// One known online source. The build carries all eleven but enables only those in `available`.
class SourceSite
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString description MEMBER description CONSTANT)
    Q_PROPERTY(QString groupName READ groupName CONSTANT)
    Q_PROPERTY(bool pagedSearch READ pagedSearch CONSTANT)
    Q_PROPERTY(bool onlineSearch READ onlineSearch CONSTANT)

public:
    QString id;
    QString name;
    QString description;

    [[nodiscard]] QString groupKey() const;
    [[nodiscard]] QString groupName() const;
    [[nodiscard]] bool pagedSearch() const;
    [[nodiscard]] bool onlineSearch() const;

    // The build's main source: a drama without a source belongs to it, and only it has series seasons, danmaku,
    // recommendations and suggestions.
    [[nodiscard]] static const QString &primaryId();
    [[nodiscard]] static const QList<SourceSite> &known();
    [[nodiscard]] static const QStringList &primaryIds();
    [[nodiscard]] static const QStringList &availableIds();

    [[nodiscard]] static bool isKnown(const QString &id);
    [[nodiscard]] static bool isPrimary(const QString &id);
    [[nodiscard]] static bool isAvailable(const QString &id);
    // The available sources that are primary, or every available source when unlocked.
    [[nodiscard]] static QList<SourceSite> visibleValues(bool unlocked);
    // The known source with that id; "hongguo" for any other id, the empty one included.
    [[nodiscard]] static SourceSite byId(const QString &id);
    // The group key: "huangguo" for its three sources, else the source's own id.
    [[nodiscard]] static QString groupKeyOf(const QString &id);

    friend bool operator==(const SourceSite &, const SourceSite &) = default;
};

// Sources the interface shows as one group.
class SourceGroup
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)

public:
    QString id;
    QString name;
    QList<SourceSite> sites;

    // One group per group key, in the order the keys are first seen; each named after its first site.
    [[nodiscard]] static QList<SourceGroup> fromSources(const QList<SourceSite> &sites);

    friend bool operator==(const SourceGroup &, const SourceGroup &) = default;
};
