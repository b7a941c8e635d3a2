#pragma once

#include "data/catalog/hongguo_series.h"
#include "core/app_repository.h"
#include "core/drama.h"
#include "core/follow_state.h"
#include "core/stale_step.h"
#include "core/watch_entry.h"
#include "store/store_binding.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <utility>


// The controller of a drama's page: reads the drama's episodes, folds the fresh record into the app-wide one and
// the user's library, and opens the player or the download picker. Every store notification rebuilds what it
// shows; results of a load older than the newest, of a closed page or for another user are dropped.
class DetailScreen : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(DetailController)

    Q_PROPERTY(QVariant drama READ dramaValue WRITE setDramaValue NOTIFY configured)
    Q_PROPERTY(AppRepository *repository READ repository WRITE setRepository NOTIFY configured)
    Q_PROPERTY(LocalStore *store READ store WRITE setStore NOTIFY configured)
    // Opened to download: the picker opens once after the first load with episodes.
    Q_PROPERTY(bool download READ download WRITE setDownload NOTIFY configured)
    Q_PROPERTY(bool television READ television WRITE setTelevision NOTIFY configured)

    Q_PROPERTY(QVariant shown READ shownValue NOTIFY stateChanged)
    Q_PROPERTY(QString title READ title NOTIFY stateChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(bool allowed READ allowed NOTIFY stateChanged)
    Q_PROPERTY(bool canShowEpisodes READ canShowEpisodes NOTIFY stateChanged)
    Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY stateChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY stateChanged)
    // Episode values, in list order.
    Q_PROPERTY(QVariantList episodes READ episodeList NOTIFY episodesChanged)
    Q_PROPERTY(int episodeCount READ episodeCount NOTIFY episodesChanged)
    Q_PROPERTY(QString warning READ warning NOTIFY episodesChanged)
    // The watch entry's episode number, or undefined.
    Q_PROPERTY(QVariant currentEpisode READ currentEpisode NOTIFY stateChanged)
    Q_PROPERTY(int resumeIndex READ resumeIndex NOTIFY stateChanged)
    Q_PROPERTY(QString playLabel READ playLabel NOTIFY stateChanged)
    Q_PROPERTY(bool playEnabled READ playEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool downloadVisible READ downloadVisible NOTIFY stateChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY stateChanged)

    Q_PROPERTY(QString facts READ facts NOTIFY stateChanged)
    Q_PROPERTY(QString vipLine READ vipLine NOTIFY stateChanged)
    Q_PROPERTY(QString statistics READ statistics NOTIFY stateChanged)
    Q_PROPERTY(QStringList tags READ tags NOTIFY stateChanged)

    Q_PROPERTY(bool followed READ followed NOTIFY stateChanged)
    Q_PROPERTY(QString followLabel READ followLabel NOTIFY stateChanged)
    // "add", "watched" or "following": which icon the follow button shows.
    Q_PROPERTY(QString followIcon READ followIcon NOTIFY stateChanged)
    // The follow button's menu: one map per entry, "value" (a status name or "remove"), "label" and "ticked".
    Q_PROPERTY(QVariantList followItems READ followItems NOTIFY stateChanged)
    // "<updateLabel> · 标为已读" while the followed drama has updates, else "".
    Q_PROPERTY(QString updateChip READ updateChip NOTIFY stateChanged)
    // Maps of "id", "label", "selected" and "unread", in season order; empty without a series.
    Q_PROPERTY(QVariantList seriesChips READ seriesChips NOTIFY seriesChanged)

    Q_PROPERTY(int page READ page NOTIFY pageChanged)
    // Maps of "number", "vip" and "index" for the narrow grid's range.
    Q_PROPERTY(QVariantList pageEpisodes READ pageEpisodes NOTIFY pageChanged)
    Q_PROPERTY(bool descriptionExpanded READ descriptionExpanded WRITE setDescriptionExpanded NOTIFY viewChanged)
    Q_PROPERTY(bool episodesExpanded READ episodesExpanded WRITE setEpisodesExpanded NOTIFY viewChanged)

public:
    static constexpr int kRangeSize = 50;
    static constexpr qreal kGridSpacing = 10;

    explicit DetailScreen(QObject *parent = nullptr);
    ~DetailScreen() override;

    [[nodiscard]] const Drama &drama() const { return m_drama; }
    void setDrama(Drama drama);
    [[nodiscard]] AppRepository *repository() const { return m_repository; }
    void setRepository(AppRepository *repository);
    [[nodiscard]] LocalStore *store() const { return m_store; }
    void setStore(LocalStore *store)
    {
        if (m_store.set(store))
            Q_EMIT configured();
    }
    [[nodiscard]] bool download() const { return m_download; }
    void setDownload(bool download);
    [[nodiscard]] bool television() const { return m_television; }
    void setTelevision(bool television);

    // The loaded record when there is one, else the one the page was opened with.
    [[nodiscard]] const Drama &shown() const { return m_detail ? m_detail->drama : m_drama; }
    [[nodiscard]] const std::optional<DramaDetail> &detail() const { return m_detail; }
    [[nodiscard]] const std::optional<WatchEntry> &watch() const { return m_watch; }
    [[nodiscard]] QString title() const { return shown().title; }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] const QString &error() const { return m_error; }
    [[nodiscard]] bool allowed() const;
    [[nodiscard]] bool canShowEpisodes() const;
    [[nodiscard]] QString statusTitle() const;
    [[nodiscard]] QString statusMessage() const;
    [[nodiscard]] int episodeCount() const { return m_detail ? int(m_detail->episodes.size()) : 0; }
    [[nodiscard]] QString warning() const { return m_detail ? m_detail->warning : QString(); }
    [[nodiscard]] QVariant currentEpisode() const;
    [[nodiscard]] int resumeIndex() const;
    [[nodiscard]] QString playLabel() const;
    [[nodiscard]] bool playEnabled() const;
    [[nodiscard]] bool downloadVisible() const;
    [[nodiscard]] QString summary() const;
    [[nodiscard]] QString facts() const;
    [[nodiscard]] QString vipLine() const;
    [[nodiscard]] QString statistics() const;
    [[nodiscard]] QStringList tags() const;
    [[nodiscard]] bool followed() const { return m_follow.has_value(); }
    [[nodiscard]] QString followLabel() const;
    [[nodiscard]] QString followIcon() const;
    [[nodiscard]] QVariantList followItems() const;
    [[nodiscard]] QString updateChip() const;
    [[nodiscard]] const QList<HongguoSeriesEntry> &series() const { return m_series; }
    [[nodiscard]] QVariantList seriesChips() const;
    [[nodiscard]] int page() const { return m_page; }
    [[nodiscard]] QVariantList pageEpisodes() const;
    [[nodiscard]] bool descriptionExpanded() const { return m_descriptionExpanded; }
    void setDescriptionExpanded(bool expanded);
    [[nodiscard]] bool episodesExpanded() const { return m_episodesExpanded; }
    void setEpisodesExpanded(bool expanded);
    // How many times the season chips were worked out (a benchmark's check that progress saves skip them).
    [[nodiscard]] int seriesRecomputations() const { return m_seriesRecomputations; }

    // The narrow grid's geometry: columns for the tiles of these episode numbers across `width`, and the row
    // height, both at the user's text scale.
    [[nodiscard]] static int episodeColumns(const QList<qint64> &numbers, qreal width, qreal textScale = 1);
    [[nodiscard]] static qreal episodeRowHeight(qreal textScale = 1);
    // Where the narrow list scrolls to show episode `index`: its row below the range bar at 0.3 of the viewport,
    // clamped to 0..maxOffset.
    [[nodiscard]] static qreal locateOffset(int index, int columns, qreal rowHeight, qreal barTop, qreal barHeight,
                                            qreal viewportHeight, qreal maxOffset);
    Q_INVOKABLE [[nodiscard]] int columnsFor(qreal width, qreal textScale = 1) const;
    Q_INVOKABLE [[nodiscard]] static qreal rowHeightFor(qreal textScale = 1) { return episodeRowHeight(textScale); }
    Q_INVOKABLE [[nodiscard]] static qreal offsetFor(int index, int columns, qreal rowHeight, qreal barTop,
                                                     qreal barHeight, qreal viewportHeight, qreal maxOffset)
    {
        return locateOffset(index, columns, rowHeight, barTop, barHeight, viewportHeight, maxOffset);
    }

    // Captures the access epoch, follows the store and loads. Once.
    Q_INVOKABLE void open();
    // The refresh action and the status panel's retry.
    Q_INVOKABLE void load();
    // The play button: the resume episode, inside it when the entry is unfinished.
    Q_INVOKABLE void playResume();
    // An episode tile: from its start.
    Q_INVOKABLE void play(int index);
    Q_INVOKABLE void downloadEpisodes();
    // An entry of the follow menu, by its value.
    Q_INVOKABLE void chooseFollow(const QString &value);
    Q_INVOKABLE void markUpdatesRead();
    Q_INVOKABLE void openSeriesDrama(const QString &id);
    // Shows the range of episode `index`; the view then scrolls to it (located).
    Q_INVOKABLE void locate(int index);

    QCoro::Task<> loadEpisodes();
    QCoro::Task<> playEpisode(int index, bool resume);
    QCoro::Task<> downloadSelection();
    QCoro::Task<> followChoice(QString value);
    QCoro::Task<> seriesDrama(QString id);
    // Rereads what the store holds for the drama: follow state, resume point, permissions, seasons.
    QCoro::Task<> rebuild();

Q_SIGNALS:
    void configured();
    void stateChanged();
    void episodesChanged();
    void seriesChanged();
    void pageChanged();
    void viewChanged();
    void located(int index);

private:
    [[nodiscard]] QVariant dramaValue() const { return QVariant::fromValue(m_drama); }
    void setDramaValue(const QVariant &value);
    [[nodiscard]] QVariant shownValue() const { return QVariant::fromValue(shown()); }
    [[nodiscard]] QVariantList episodeList() const { return m_episodeList; }
    [[nodiscard]] bool epochHolds() const;
    void setPage(int page);
    void setDetail(DramaDetail detail);
    void updateSeries();
    QCoro::Task<> supplement(Drama merged, StaleStepGuard load);

    Drama m_drama;
    QPointer<AppRepository> m_repository;
    StoreBinding m_store;
    bool m_download = false;
    bool m_television = false;
    bool m_opened = false;

    std::optional<DramaDetail> m_detail;
    QVariantList m_episodeList;
    QList<qint64> m_numbers;
    QString m_error;
    bool m_loading = true;
    StepCounter m_loads;
    int m_page = 0;
    bool m_descriptionExpanded = false;
    bool m_episodesExpanded = false;
    bool m_downloadOffered = false;
    qint64 m_profileEpoch = -1;

    std::optional<WatchEntry> m_watch;
    StepCounter m_watchReads;
    std::optional<FollowState> m_follow;
    // The season pool's ids and titles the chips were worked out from, and the drama they are for.
    QList<std::pair<QString, QString>> m_seriesPool;
    QString m_seriesFor;
    QList<HongguoSeriesEntry> m_series;
    int m_seriesRecomputations = 0;
};
