#pragma once

#include "core/models.h"

// One page of a catalogue, of the core's stored copy of it, or of recommendations.
class CatalogPage
{
    Q_GADGET
    Q_PROPERTY(QVariantList items READ itemList CONSTANT)
    Q_PROPERTY(bool hasMore READ hasMore CONSTANT)
    Q_PROPERTY(QString warning READ warning CONSTANT)
    Q_PROPERTY(qint64 page READ page CONSTANT)
    Q_PROPERTY(bool fresh READ fresh CONSTANT)

public:
    CatalogPage() = default;
    CatalogPage(QList<Drama> items, bool hasMore, QString warning = {}, qint64 page = 1, bool fresh = false);

    [[nodiscard]] static CatalogPage fromJson(const Json &object);

    [[nodiscard]] const QList<Drama> &items() const { return m_items; }
    [[nodiscard]] bool hasMore() const { return m_hasMore; }
    [[nodiscard]] const QString &warning() const { return m_warning; }
    // At least 1.
    [[nodiscard]] qint64 page() const { return m_page; }
    // Freshly fetched from the source rather than served from the core's store.
    [[nodiscard]] bool fresh() const { return m_fresh; }
    [[nodiscard]] QVariantList itemList() const { return toVariantList(m_items); }

    friend bool operator==(const CatalogPage &, const CatalogPage &) = default;

private:
    QList<Drama> m_items;
    bool m_hasMore = false;
    QString m_warning;
    qint64 m_page = 1;
    bool m_fresh = false;
};

class CatalogCategory
{
    Q_GADGET
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(bool local READ local CONSTANT)

public:
    CatalogCategory() = default;
    CatalogCategory(QString id, QString name, bool local = false);

    // A category the catalogue narrows by name itself.
    [[nodiscard]] static CatalogCategory localNamed(const QString &name);
    // The "items" of a "categories" reply; each element must be an object.
    [[nodiscard]] static QList<CatalogCategory> listFromJson(const Json &data);

    // "" for all categories.
    [[nodiscard]] const QString &id() const { return m_id; }
    [[nodiscard]] const QString &name() const { return m_name; }
    [[nodiscard]] bool local() const { return m_local; }

    friend bool operator==(const CatalogCategory &, const CatalogCategory &) = default;

private:
    QString m_id;
    QString m_name;
    bool m_local = false;
};

class RankingBoard
{
    Q_GADGET
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString source READ source CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(QString groupId READ groupId CONSTANT)

public:
    RankingBoard() = default;
    RankingBoard(QString id, QString source, QString name, QString description);

    [[nodiscard]] static RankingBoard fromJson(const Json &object);
    // The "items" of a "rankingBoards" reply; each element must be an object.
    [[nodiscard]] static QList<RankingBoard> listFromJson(const Json &data);
    // The source a board id belongs to; "" for a board the table does not know.
    [[nodiscard]] static QString sourceForID(const QString &boardId);

    [[nodiscard]] const QString &id() const { return m_id; }
    [[nodiscard]] const QString &source() const { return m_source; }
    [[nodiscard]] const QString &name() const { return m_name; }
    [[nodiscard]] const QString &description() const { return m_description; }
    // The source group the rankings screen files the board under.
    [[nodiscard]] QString groupId() const;

    friend bool operator==(const RankingBoard &, const RankingBoard &) = default;

private:
    QString m_id;
    QString m_source;
    QString m_name;
    QString m_description;
};

class RankingItem
{
    Q_GADGET
    Q_PROPERTY(qint64 rank READ rank CONSTANT)
    Q_PROPERTY(Drama drama READ drama CONSTANT)
    Q_PROPERTY(QString metric READ metric CONSTANT)

public:
    RankingItem() = default;
    RankingItem(qint64 rank, Drama drama, QString metric);

    [[nodiscard]] static RankingItem fromJson(const Json &object);

    [[nodiscard]] qint64 rank() const { return m_rank; }
    [[nodiscard]] const Drama &drama() const { return m_drama; }
    // The figure the board ranks by, worded by the core.
    [[nodiscard]] const QString &metric() const { return m_metric; }

    friend bool operator==(const RankingItem &, const RankingItem &) = default;

private:
    qint64 m_rank = 0;
    Drama m_drama;
    QString m_metric;
};

class RankingPage
{
    Q_GADGET
    Q_PROPERTY(QVariantList items READ itemList CONSTANT)
    Q_PROPERTY(qint64 page READ page CONSTANT)
    Q_PROPERTY(bool hasMore READ hasMore CONSTANT)
    Q_PROPERTY(QString warning READ warning CONSTANT)
    Q_PROPERTY(QString updatedText READ updatedText CONSTANT)

public:
    RankingPage() = default;

    [[nodiscard]] static RankingPage fromJson(const Json &object);

    [[nodiscard]] const QList<RankingItem> &items() const { return m_items; }
    // As the core gives it; 0 when absent.
    [[nodiscard]] qint64 page() const { return m_page; }
    [[nodiscard]] bool hasMore() const { return m_hasMore; }
    [[nodiscard]] const QString &warning() const { return m_warning; }
    // When the ranking was last updated, worded by the core.
    [[nodiscard]] const QString &updatedText() const { return m_updatedText; }
    [[nodiscard]] QVariantList itemList() const { return toVariantList(m_items); }

    friend bool operator==(const RankingPage &, const RankingPage &) = default;

private:
    QList<RankingItem> m_items;
    qint64 m_page = 0;
    bool m_hasMore = false;
    QString m_warning;
    QString m_updatedText;
};

// The text elements of a "suggestions" reply's "items", in order; other elements are skipped.
[[nodiscard]] QStringList searchSuggestions(const Json &data);
