#pragma once

#include "core/drama.h"
#include "core/json.h"
#include "core/variant_list.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

class RankingBoard
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString source MEMBER source CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString description MEMBER description CONSTANT)
    Q_PROPERTY(QString groupId READ groupId CONSTANT)

public:
    QString id{};
    QString source{};
    QString name{};
    QString description{};

    [[nodiscard]] static RankingBoard fromJson(const Json &object);
    // The "items" of a "rankingBoards" reply; each element must be an object.
    [[nodiscard]] static QList<RankingBoard> listFromJson(const Json &data);
    // The source a board id belongs to; "" for a board the table does not know.
    [[nodiscard]] static QString sourceForID(const QString &boardId);

    // The source group the rankings screen files the board under.
    [[nodiscard]] QString groupId() const;

    friend bool operator==(const RankingBoard &, const RankingBoard &) = default;
};

class RankingItem
{
    Q_GADGET
    Q_PROPERTY(qint64 rank MEMBER rank CONSTANT)
    Q_PROPERTY(Drama drama MEMBER drama CONSTANT)
    Q_PROPERTY(QString metric MEMBER metric CONSTANT)

public:
    qint64 rank = 0;
    Drama drama{};
    // The figure the board ranks by, worded by the core.
    QString metric{};

    [[nodiscard]] static RankingItem fromJson(const Json &object);

    friend bool operator==(const RankingItem &, const RankingItem &) = default;
};

class RankingPage
{
    Q_GADGET
    Q_PROPERTY(QVariantList items READ itemList CONSTANT)
    Q_PROPERTY(qint64 page MEMBER page CONSTANT)
    Q_PROPERTY(bool hasMore MEMBER hasMore CONSTANT)
    Q_PROPERTY(QString warning MEMBER warning CONSTANT)
    Q_PROPERTY(QString updatedText MEMBER updatedText CONSTANT)

public:
    QList<RankingItem> items{};
    // As the core gives it; 0 when absent.
    qint64 page = 0;
    bool hasMore = false;
    QString warning{};
    // When the ranking was last updated, worded by the core.
    QString updatedText{};

    [[nodiscard]] static RankingPage fromJson(const Json &object);

    [[nodiscard]] QVariantList itemList() const { return toVariantList(items); }

    friend bool operator==(const RankingPage &, const RankingPage &) = default;
};
