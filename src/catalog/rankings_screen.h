#pragma once

#include "core/app_repository.h"
#include "core/ranking.h"
#include "core/stale_step.h"
#include "store/store_binding.h"
#include "ui/keyed_list_model.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class CatalogUpdates;

// The loaded entries of a board after a further answer: the earlier entries first, then the answer's; a drama
// listed again keeps its first place and takes the later entry. Then sorted by rank, equal ranks as they came.
[[nodiscard]] QList<RankingItem> mergeRankingItems(const QList<RankingItem> &loaded, const QList<RankingItem> &answer);

// The entries a board shows: each with the freshest record of its drama, kept only when the user may see the
// drama's source and, for "huangdou", not when VIP dramas are hidden and it is one.
[[nodiscard]] QList<RankingItem> shownRankingItems(const QList<RankingItem> &items, const CatalogUpdates *updates,
                                                   const std::function<bool(const QString &)> &allowsSource,
                                                   bool hideVip);

namespace RankingMetrics {
inline constexpr qreal kRowAlignment = 0.4;
// How close to its end the list must come for the next page: 1.2 viewports, held to 260..720.
[[nodiscard]] qreal loadDistance(qreal viewport);
// The list offset that shows a row at 0.4 of the viewport, held to what the list can scroll.
[[nodiscard]] qreal rowOffset(qreal rowStart, qreal rowExtent, qreal viewExtent, qreal contentExtent);
} // namespace RankingMetrics

// The ranking boards the core offers: a source group and one of its boards, the board's dramas by rank, page after
// page, each leading to the drama's detail page. Every read supersedes the earlier ones, whose answers are dropped.
class RankingsScreen : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(RankingsController)

    // Kept only when it has feeds to read.
    Q_PROPERTY(AppRepository *repository READ repository WRITE setRepository NOTIFY configured)
    Q_PROPERTY(LocalStore *store READ store WRITE setStore NOTIFY configured)
    // The group key the boards of which are shown first.
    Q_PROPERTY(QString initialGroupId READ initialGroupId WRITE setInitialGroupId NOTIFY configured)
    Q_PROPERTY(QString title READ title NOTIFY stateChanged)
    // Maps of "id" and "name", for the title's menu.
    Q_PROPERTY(QVariantList groups READ groupList NOTIFY stateChanged)
    Q_PROPERTY(QString groupId READ groupId NOTIFY stateChanged)
    // The selected group's boards as the strip's maps of "id" and "name".
    Q_PROPERTY(QVariantList groupBoards READ groupBoardList NOTIFY stateChanged)
    Q_PROPERTY(QString boardId READ boardId NOTIFY stateChanged)
    Q_PROPERTY(bool boardSelected READ boardSelected NOTIFY stateChanged)
    // The board's description and, when known, when it was updated.
    Q_PROPERTY(QString descriptionText READ descriptionText NOTIFY stateChanged)
    // Rows keyed by drama id, each entry a RankingItem with the freshest record of its drama.
    Q_PROPERTY(KeyedListModel *entries READ entryModel CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(bool loadingMore READ loadingMore NOTIFY stateChanged)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY stateChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY stateChanged)
    Q_PROPERTY(bool progressVisible READ progressVisible NOTIFY stateChanged)
    Q_PROPERTY(bool errorVisible READ errorVisible NOTIFY stateChanged)
    // "loading", "list" or "panel".
    Q_PROPERTY(QString body READ body NOTIFY stateChanged)
    // Under the progress circle of a first read.
    Q_PROPERTY(QString loadingText READ loadingText NOTIFY stateChanged)
    Q_PROPERTY(QString panelTitle READ panelTitle NOTIFY stateChanged)
    Q_PROPERTY(QString panelMessage READ panelMessage NOTIFY stateChanged)
    // The last row: "loading", "more" or "end".
    Q_PROPERTY(QString footer READ footer NOTIFY stateChanged)

public:
    explicit RankingsScreen(QObject *parent = nullptr);
    ~RankingsScreen() override;

    [[nodiscard]] AppRepository *repository() const { return m_repository; }
    void setRepository(AppRepository *repository);
    [[nodiscard]] LocalStore *store() const { return m_store; }
    void setStore(LocalStore *store)
    {
        if (m_store.set(store))
            Q_EMIT configured();
    }
    [[nodiscard]] const QString &initialGroupId() const { return m_initialGroupId; }
    void setInitialGroupId(const QString &id);

    [[nodiscard]] const QList<RankingBoard> &boards() const { return m_boards; }
    [[nodiscard]] const std::optional<RankingBoard> &board() const { return m_board; }
    [[nodiscard]] const QList<RankingItem> &items() const { return m_items; }
    [[nodiscard]] const QList<RankingItem> &shown() const { return m_shown; }
    [[nodiscard]] KeyedListModel *entryModel() const { return m_model; }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool loadingMore() const { return m_loadingMore; }
    [[nodiscard]] bool idle() const { return !m_loading && !m_loadingMore; }
    [[nodiscard]] bool hasMore() const { return m_hasMore; }
    [[nodiscard]] bool retryMore() const { return m_retryMore; }
    [[nodiscard]] qint64 page() const { return m_page; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    [[nodiscard]] QString errorText() const { return m_error.value_or(QString()); }
    [[nodiscard]] const QString &updatedText() const { return m_updatedText; }

    [[nodiscard]] QString title() const;
    [[nodiscard]] QVariantList groupList() const;
    [[nodiscard]] QString groupId() const;
    [[nodiscard]] QVariantList groupBoardList() const;
    [[nodiscard]] QString boardId() const;
    [[nodiscard]] bool boardSelected() const { return m_board.has_value(); }
    [[nodiscard]] QString descriptionText() const;
    [[nodiscard]] bool progressVisible() const { return m_loading && !m_shown.isEmpty(); }
    [[nodiscard]] bool errorVisible() const { return m_error && !m_shown.isEmpty(); }
    [[nodiscard]] QString body() const;
    [[nodiscard]] QString loadingText() const;
    [[nodiscard]] QString panelTitle() const;
    [[nodiscard]] QString panelMessage() const;
    [[nodiscard]] QString footer() const;

    // Listens to the repository's drama updates and reads the boards. Once.
    Q_INVOKABLE void open();
    // "更新榜单" and the status panel's "重试": the boards again without a board, else its first page afresh.
    Q_INVOKABLE void refresh();
    // The error line's "重试": the failed kind of read again, afresh.
    Q_INVOKABLE void retry();
    // "加载更多".
    Q_INVOKABLE void loadMore();
    Q_INVOKABLE void select(const QString &boardId);
    // The first board of the group.
    Q_INVOKABLE void selectGroup(const QString &groupId);
    // The list moved: `distanceLeft` to its end, `viewport` high.
    Q_INVOKABLE void scrolled(qreal distanceLeft, qreal viewport);
    // Opens the detail page of the shown entry's drama, not for download.
    Q_INVOKABLE void openEntry(const QString &dramaId);
    Q_INVOKABLE [[nodiscard]] static qreal rowOffset(qreal rowStart, qreal rowExtent, qreal viewExtent,
                                                     qreal contentExtent)
    {
        return RankingMetrics::rowOffset(rowStart, rowExtent, viewExtent, contentExtent);
    }

    QCoro::Task<> initialize();
    QCoro::Task<> load(bool force = false, bool more = false);

Q_SIGNALS:
    void configured();
    void stateChanged();
    // Another board: the list goes back to its top.
    void jumpToTop();

private:
    // Recomputes the shown entries and updates the list by its differences.
    void redraw();

    QPointer<AppRepository> m_repository;
    // Rights and the VIP setting change what is shown, never what was read.
    StoreBinding m_store{this, LocalStore::kEverything, [this] { redraw(); }};
    QMetaObject::Connection m_updatesConnection;
    QString m_initialGroupId;
    KeyedListModel *m_model = nullptr;
    QList<RankingBoard> m_boards;
    std::optional<RankingBoard> m_board;
    QList<RankingItem> m_items;
    QList<RankingItem> m_shown;
    bool m_loading = true;
    bool m_loadingMore = false;
    bool m_hasMore = false;
    bool m_retryMore = false;
    qint64 m_page = 1;
    StepCounter m_reads;
    std::optional<QString> m_error;
    QString m_updatedText;
    bool m_opened = false;
};
