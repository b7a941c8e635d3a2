#pragma once

#include "core/app_repository.h"
#include "core/drama.h"
#include "core/stale_step.h"
#include "store/store_binding.h"
#include "ui/keyed_list_model.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>


// The primary source's public recommendation feed in its three kinds, shown in place of the catalogue. Every reply
// replaces the list; a "more" load continues the feed and a forced one asks for a fresh set. Each load supersedes
// the earlier ones, so only the newest one changes the state.
class RecommendationsScreen : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(RecommendationsController)

    // Kept only when it has feeds to read.
    Q_PROPERTY(AppRepository *repository READ repository WRITE setRepository NOTIFY configured)
    Q_PROPERTY(LocalStore *store READ store WRITE setStore NOTIFY configured)
    // Maps of "id" and "name", in the strip's order.
    Q_PROPERTY(QVariantList categories READ categoryList CONSTANT)
    Q_PROPERTY(QString category READ category NOTIFY stateChanged)
    // Rows keyed by drama id, each entry a Drama.
    Q_PROPERTY(KeyedListModel *dramas READ dramaModel CONSTANT)
    Q_PROPERTY(QString countText READ countText NOTIFY stateChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(bool loadingMore READ loadingMore NOTIFY stateChanged)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY stateChanged)
    Q_PROPERTY(QString message READ messageText NOTIFY stateChanged)
    // "permission", "loading", "grid", "empty" or "failed".
    Q_PROPERTY(QString body READ body NOTIFY stateChanged)
    // Below the tiles: "loading", "more" or "end".
    Q_PROPERTY(QString footer READ footer NOTIFY stateChanged)
    Q_PROPERTY(bool progressVisible READ progressVisible NOTIFY stateChanged)
    Q_PROPERTY(bool messageVisible READ messageVisible NOTIFY stateChanged)
    Q_PROPERTY(bool idle READ idle NOTIFY stateChanged)

public:
    explicit RecommendationsScreen(QObject *parent = nullptr);
    // Leaving drops any load in flight and asks the core to cancel its read, without waiting.
    ~RecommendationsScreen() override;

    [[nodiscard]] AppRepository *repository() const { return m_repository; }
    void setRepository(AppRepository *repository);
    [[nodiscard]] LocalStore *store() const { return m_store; }
    void setStore(LocalStore *store)
    {
        if (m_store.set(store))
            Q_EMIT configured();
    }

    [[nodiscard]] static QVariantList categoryList();
    [[nodiscard]] const QString &category() const { return m_category; }
    [[nodiscard]] KeyedListModel *dramaModel() const { return m_model; }
    [[nodiscard]] const QList<Drama> &dramas() const { return m_dramas; }
    [[nodiscard]] QString countText() const;
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool loadingMore() const { return m_loadingMore; }
    [[nodiscard]] bool hasMore() const { return m_hasMore; }
    [[nodiscard]] bool lastWasMore() const { return m_lastWasMore; }
    [[nodiscard]] const std::optional<QString> &message() const { return m_message; }
    [[nodiscard]] QString messageText() const { return m_message.value_or(QString()); }
    [[nodiscard]] QString body() const;
    [[nodiscard]] QString footer() const;
    [[nodiscard]] bool progressVisible() const { return m_loading && !m_dramas.isEmpty(); }
    [[nodiscard]] bool messageVisible() const { return m_message && !m_dramas.isEmpty(); }
    [[nodiscard]] bool idle() const { return !m_loading && !m_loadingMore; }

    // Listens to the repository's drama updates and reads the first set. Once.
    Q_INVOKABLE void open();
    Q_INVOKABLE void select(const QString &category);
    // "刷新推荐", pull to refresh, the panels' "重试" and the end of a round: a fresh set.
    Q_INVOKABLE void refresh();
    // "继续推荐".
    Q_INVOKABLE void loadMore();
    // The message row's "重试": a failed "more" again as "more", anything else as a fresh set.
    Q_INVOKABLE void retry();

    QCoro::Task<> load(bool force = false, bool more = false);

Q_SIGNALS:
    void configured();
    void stateChanged();
    // A new category: the grid goes back to its top.
    void jumpToTop();

private:
    [[nodiscard]] bool allowed() const;
    void setDramas(QList<Drama> dramas);
    void metadataChanged();

    QPointer<AppRepository> m_repository;
    // The permission panel follows the user's rights.
    StoreBinding m_store{this, LocalStore::kEverything, [this] { Q_EMIT stateChanged(); }};
    QMetaObject::Connection m_updatesConnection;
    KeyedListModel *m_model = nullptr;
    QString m_category;
    QList<Drama> m_dramas;
    bool m_loading = false;
    bool m_loadingMore = false;
    bool m_hasMore = true;
    bool m_lastWasMore = false;
    std::optional<QString> m_message;
    StepCounter m_loads;
    bool m_opened = false;
};
