#pragma once

#include "core/app_repository.h"
#include "core/drama.h"
#include "core/follow_state.h"
#include "core/watch_entry.h"
#include "data/catalog/catalog_sort.h"
#include "store/store_binding.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>


// One tile of the saved library.
struct SavedItem {
    Drama drama;
    QString subtitle;
    QString badge;

    friend bool operator==(const SavedItem &, const SavedItem &) = default;
};

// The tiles shown, kept in step with a new list by inserting, moving, changing and removing rows, never by a
// reset, so that views keep their items, their focus and their scroll position.
class SavedLibraryModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Role { DramaIdRole = Qt::UserRole + 1, DramaRole, SubtitleRole, BadgeRole };

    explicit SavedLibraryModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] const QList<SavedItem> &items() const { return m_items; }
    // Brings the rows to `items` (ids distinct) by the steps of `ListDiff`, a narrowed or widened list tried
    // first: removals, insertions and moves, then the rows whose content changed.
    void follow(const QList<const SavedItem *> &items);

private:
    QList<SavedItem> m_items;
};

// The controller of one library tab: the watch history or the follow list of the active user, narrowed by the
// search text and, for the follow list, a status filter, with the continue card, the header and the empty
// state. It owns no data: every store notification reads the lists again.
class SavedLibrary : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(SavedLibraryController)

    Q_PROPERTY(AppRepository *repository READ repository WRITE setRepository NOTIFY configured)
    Q_PROPERTY(LocalStore *store READ store WRITE setStore NOTIFY configured)
    // The history tab; else the follow list.
    Q_PROPERTY(bool history READ history WRITE setHistory NOTIFY configured)
    Q_PROPERTY(bool television READ television WRITE setTelevision NOTIFY configured)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY shownChanged)
    // "", "planned", "watching", "watched" or "updates"; the follow list only.
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY shownChanged)

    Q_PROPERTY(SavedLibraryModel *model READ model CONSTANT)
    Q_PROPERTY(int total READ total NOTIFY shownChanged)
    Q_PROPERTY(QString header READ header NOTIFY shownChanged)
    Q_PROPERTY(bool canClear READ canClear NOTIFY shownChanged)
    Q_PROPERTY(QString searchHint READ searchHint NOTIFY configured)
    // Maps of "value" and "label", in the order the chips show them.
    Q_PROPERTY(QVariantList filters READ filters CONSTANT)
    Q_PROPERTY(bool hasContinue READ hasContinue NOTIFY shownChanged)
    Q_PROPERTY(QVariant continueDrama READ continueDrama NOTIFY shownChanged)
    Q_PROPERTY(QString continueTitle READ continueTitle NOTIFY shownChanged)
    Q_PROPERTY(QString continueLine READ continueLine NOTIFY shownChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY shownChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY shownChanged)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY shownChanged)
    // Each combination of mode, tab, filter and query keeps a scroll position of its own.
    Q_PROPERTY(QString listKey READ listKey NOTIFY shownChanged)

public:
    explicit SavedLibrary(QObject *parent = nullptr);
    ~SavedLibrary() override;

    [[nodiscard]] AppRepository *repository() const { return m_repository; }
    void setRepository(AppRepository *repository);
    [[nodiscard]] LocalStore *store() const { return m_store; }
    void setStore(LocalStore *store)
    {
        if (m_store.set(store))
            Q_EMIT configured();
    }
    [[nodiscard]] bool history() const { return m_history; }
    void setHistory(bool history);
    [[nodiscard]] bool television() const { return m_television; }
    void setTelevision(bool television);
    [[nodiscard]] const QString &query() const { return m_query; }
    void setQuery(const QString &query);
    [[nodiscard]] const QString &filter() const { return m_filter; }
    void setFilter(const QString &filter);

    [[nodiscard]] SavedLibraryModel *model() { return &m_model; }
    [[nodiscard]] int total() const { return int(m_all.size()); }
    [[nodiscard]] QString header() const;
    [[nodiscard]] bool canClear() const { return m_history && !m_all.isEmpty(); }
    [[nodiscard]] QString searchHint() const;
    [[nodiscard]] static QVariantList filters();
    [[nodiscard]] const std::optional<WatchEntry> &continueEntry() const { return m_continue; }
    [[nodiscard]] bool hasContinue() const { return m_continue.has_value(); }
    [[nodiscard]] QVariant continueDrama() const;
    [[nodiscard]] QString continueTitle() const;
    [[nodiscard]] QString continueLine() const;
    [[nodiscard]] bool empty() const { return m_model.rowCount() == 0; }
    [[nodiscard]] QString emptyTitle() const;
    [[nodiscard]] QString emptyMessage() const;
    [[nodiscard]] QString listKey() const;

    // Whether a history entry ends the drama: finished on an episode at least its known count.
    [[nodiscard]] static bool completed(const WatchEntry &entry, const Drama &drama);

    // The television grid across `width`: floor((width - 36) / 150) columns, 1 to 8, and the tile width.
    Q_INVOKABLE [[nodiscard]] static int televisionColumns(qreal width);
    Q_INVOKABLE [[nodiscard]] static qreal televisionTileWidth(qreal width);

    // The actions of a shown drama.
    Q_INVOKABLE void actions(const QString &dramaId, bool downloadable);
    Q_INVOKABLE void clearHistory();
    QCoro::Task<> confirmClear();
    // Reads the lists again from the store.
    QCoro::Task<> rebuild();

Q_SIGNALS:
    void configured();
    void shownChanged();
    void continueRequested(const QVariant &drama);
    void downloadRequested(const QVariant &drama);

private:
    struct Entry {
        SavedItem item;
        // What the query is matched against, normalised once per record.
        QString searchText;
        std::optional<FollowState> follow;
    };

    [[nodiscard]] bool passesFilter(const Entry &entry) const;
    // Narrows the entries read last by the query and the filter.
    void narrow();

    QPointer<AppRepository> m_repository;
    StoreBinding m_store;
    bool m_history = true;
    bool m_television = false;
    QString m_query;
    DramaQuery m_words;
    QString m_filter;

    QList<Entry> m_all;
    QList<WatchEntry> m_entries;
    QHash<QString, std::pair<Drama, QString>> m_searchTexts;
    // Where each drama id stands in m_all.
    QHash<QString, qsizetype> m_places;
    std::optional<WatchEntry> m_continue;
    SavedLibraryModel m_model;
    int m_reads = 0;
};
