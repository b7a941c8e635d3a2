#pragma once

#include "core/drama.h"
#include "core/json.h"
#include "core/variant_list.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

// One page of a catalogue, of the core's stored copy of it, or of recommendations.
class CatalogPage
{
    Q_GADGET
    Q_PROPERTY(QVariantList items READ itemList CONSTANT)
    Q_PROPERTY(bool hasMore MEMBER hasMore CONSTANT)
    Q_PROPERTY(QString warning MEMBER warning CONSTANT)
    Q_PROPERTY(qint64 page MEMBER page CONSTANT)
    Q_PROPERTY(bool fresh MEMBER fresh CONSTANT)

public:
    QList<Drama> items{};
    bool hasMore = false;
    QString warning{};
    // At least 1 as read.
    qint64 page = 1;
    // Freshly fetched from the source rather than served from the core's store.
    bool fresh = false;

    [[nodiscard]] static CatalogPage fromJson(const Json &object);

    [[nodiscard]] QVariantList itemList() const { return toVariantList(items); }

    friend bool operator==(const CatalogPage &, const CatalogPage &) = default;
};

class CatalogCategory
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(bool local MEMBER local CONSTANT)

public:
    // "" for all categories.
    QString id{};
    QString name{};
    bool local = false;

    // A category the catalogue narrows by name itself.
    [[nodiscard]] static CatalogCategory localNamed(const QString &name);
    // The "items" of a "categories" reply; each element must be an object.
    [[nodiscard]] static QList<CatalogCategory> listFromJson(const Json &data);

    friend bool operator==(const CatalogCategory &, const CatalogCategory &) = default;
};
