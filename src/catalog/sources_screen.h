#pragma once

#include "core/app_repository.h"
#include "core/date_time.h"
#include "core/drama.h"
#include "core/source_site.h"
#include "core/source_status.h"
#include "core/stale_step.h"
#include "store/store_binding.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <map>
#include <optional>

class QQmlEngine;
class QJSEngine;

class Ticker;

// "尚无记录" without a time; else local month/day and hour:minute, as in "3/7 09:05".
[[nodiscard]] QString sourceTimestamp(const std::optional<DateTime> &time);
// The label of a health state, on the card and in the copied text.
[[nodiscard]] QString sourceHealthLabel(const QString &state);
// The drama a job of `source` carries: the screen's drama only when it belongs to that source.
[[nodiscard]] std::optional<Drama> sourceJobDrama(const std::optional<Drama> &drama, const QString &source);
// The sources in the order the page lists them: `currentSourceId` first, the rest as given.
[[nodiscard]] QList<SourceSite> orderedSources(QList<SourceSite> sites, const QString &currentSourceId);
// What "复制诊断信息" puts on the clipboard; every line ends in a line break.
[[nodiscard]] QString sourceDiagnostics(const SourceSite &site, const SourceStatus &status);

// One check step as its card line shows it.
class SourceCardStep
{
    Q_GADGET
    QML_VALUE_TYPE(sourceCardStep)
    Q_PROPERTY(bool ok MEMBER ok CONSTANT)
    Q_PROPERTY(QString text MEMBER text CONSTANT)
    Q_PROPERTY(QString detail MEMBER detail CONSTANT)

public:
    bool ok = false;
    QString text;
    // Host, HTTP status and time; empty when the step has neither a host nor an HTTP status.
    QString detail;

    friend bool operator==(const SourceCardStep &, const SourceCardStep &) = default;
};

// Everything one source card shows, worked out from what the page knows of the source. A plain value, so that
// the 1 s tick can tell whether a card changed at all.
class SourceCard
{
    Q_GADGET
    QML_VALUE_TYPE(sourceCard)
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString countText MEMBER countText CONSTANT)
    Q_PROPERTY(QString updatedText MEMBER updatedText CONSTANT)
    Q_PROPERTY(QString pageText MEMBER pageText CONSTANT)
    Q_PROPERTY(bool busy MEMBER busy CONSTANT)
    Q_PROPERTY(int wait MEMBER wait CONSTANT)
    Q_PROPERTY(bool actionsEnabled MEMBER actionsEnabled CONSTANT)
    Q_PROPERTY(bool running MEMBER running CONSTANT)
    Q_PROPERTY(bool stopEnabled MEMBER stopEnabled CONSTANT)
    Q_PROPERTY(bool moreEnabled MEMBER moreEnabled CONSTANT)
    Q_PROPERTY(bool vipVisible MEMBER vipVisible CONSTANT)
    Q_PROPERTY(QString vipText MEMBER vipText CONSTANT)
    Q_PROPERTY(bool vipEnabled MEMBER vipEnabled CONSTANT)
    Q_PROPERTY(double progress MEMBER progress CONSTANT)
    Q_PROPERTY(QString stageText MEMBER stageText CONSTANT)
    Q_PROPERTY(QString waitText MEMBER waitText CONSTANT)
    Q_PROPERTY(QString error MEMBER error CONSTANT)
    Q_PROPERTY(QString storageError MEMBER storageError CONSTANT)
    Q_PROPERTY(bool retrySaveEnabled MEMBER retrySaveEnabled CONSTANT)
    Q_PROPERTY(bool hasHealth MEMBER hasHealth CONSTANT)
    Q_PROPERTY(QString healthLabel MEMBER healthLabel CONSTANT)
    Q_PROPERTY(QString checkedText MEMBER checkedText CONSTANT)
    Q_PROPERTY(bool expanded MEMBER expanded CONSTANT)
    Q_PROPERTY(QString sampleText MEMBER sampleText CONSTANT)
    Q_PROPERTY(QVariantList steps READ stepList CONSTANT)

public:
    QString id;
    QString name;
    QString countText;
    QString updatedText;
    // Empty unless the source holds at least one drama.
    QString pageText;
    bool busy = false;
    int wait = 0;
    bool actionsEnabled = false;
    // "停止" is shown.
    bool running = false;
    bool stopEnabled = false;
    bool moreEnabled = false;
    bool vipVisible = false;
    QString vipText;
    bool vipEnabled = false;
    // completed / total in 0..1; -1 for a bar without a value.
    double progress = -1;
    QString stageText;
    QString waitText;
    QString error;
    QString storageError;
    bool retrySaveEnabled = false;
    bool hasHealth = false;
    QString healthLabel;
    QString checkedText;
    bool expanded = false;
    QString sampleText;
    QList<SourceCardStep> steps;

    struct Inputs {
        SourceSite site;
        std::optional<SourceStatus> status;
        // A job request of this page is in flight.
        bool pending = false;
        // The text of the page's last failed request for the source.
        std::optional<QString> error;
        bool expanded = false;
        // The repository cannot manage sources.
        bool localFile = false;
    };
    [[nodiscard]] static SourceCard of(const Inputs &inputs);

    [[nodiscard]] QVariantList stepList() const;

    friend bool operator==(const SourceCard &, const SourceCard &) = default;
};

// One entry of the page's list: the expandable "黄果" card over its sources, or a source group shown as its
// sources' cards.
class SourceListGroup
{
    Q_GADGET
    QML_VALUE_TYPE(sourceListGroup)
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(bool expandable MEMBER expandable CONSTANT)
    Q_PROPERTY(QString subtitle MEMBER subtitle CONSTANT)
    Q_PROPERTY(QStringList sources MEMBER sources CONSTANT)

public:
    QString id;
    QString name;
    bool expandable = false;
    QString subtitle;
    QStringList sources;
    // Open at first: it holds the current source.
    bool initiallyOpen = false;

    [[nodiscard]] static QList<SourceListGroup> of(const QList<SourceSite> &orderedSites, const QString &currentSourceId,
                                                   const QHash<QString, SourceStatus> &statuses);

    friend bool operator==(const SourceListGroup &, const SourceListGroup &) = default;
};

// The controller of "站源管理": every visible source's status, the jobs this page started, the check details
// that are open. Statuses are read at once, every 2 s while a job runs and every 10 s otherwise; answers for
// another user, or read before a later job request of their source, are dropped.
class SourcesScreen : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(SourcesController)

    Q_PROPERTY(AppRepository *repository READ repository WRITE setRepository NOTIFY configured)
    Q_PROPERTY(LocalStore *store READ store WRITE setStore NOTIFY configured)
    Q_PROPERTY(QString currentSourceId READ currentSourceId WRITE setCurrentSourceId NOTIFY configured)
    Q_PROPERTY(QVariant drama READ dramaValue WRITE setDramaValue NOTIFY configured)
    Q_PROPERTY(QVariantList groups READ groupList NOTIFY groupsChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY groupsChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    explicit SourcesScreen(QObject *parent = nullptr);
    ~SourcesScreen() override;

    [[nodiscard]] AppRepository *repository() const { return m_repository; }
    void setRepository(AppRepository *repository);
    [[nodiscard]] LocalStore *store() const { return m_store; }
    void setStore(LocalStore *store)
    {
        if (m_store.set(store))
            Q_EMIT configured();
    }
    [[nodiscard]] const QString &currentSourceId() const { return m_currentSourceId; }
    void setCurrentSourceId(const QString &id);
    [[nodiscard]] const std::optional<Drama> &drama() const { return m_drama; }
    void setDrama(std::optional<Drama> drama);

    [[nodiscard]] const QHash<QString, SourceStatus> &statuses() const { return m_statuses; }
    [[nodiscard]] const QHash<QString, QString> &errors() const { return m_errors; }
    [[nodiscard]] bool refreshing() const { return m_refreshing; }
    [[nodiscard]] bool empty() const { return m_sites.isEmpty(); }
    [[nodiscard]] const QList<SourceListGroup> &groups() const { return m_groups; }

    // Reads every status and starts the 1 s tick. Once.
    Q_INVOKABLE void open();
    // Pull to refresh.
    Q_INVOKABLE void refresh();
    // A job command of the card, "cancel" for "停止".
    Q_INVOKABLE void run(const QString &source, const QString &command);
    Q_INVOKABLE void copy(const QString &source);
    Q_INVOKABLE void toggleDetails(const QString &source);
    Q_INVOKABLE QVariant card(const QString &source) const;
    [[nodiscard]] SourceCard cardOf(const QString &source) const;
    // The open state of an expandable group, kept while the page lives.
    Q_INVOKABLE bool groupOpen(const QString &group) const;
    Q_INVOKABLE void setGroupOpen(const QString &group, bool open);

    QCoro::Task<> readStatuses();
    QCoro::Task<> runJob(QString source, QString command);

Q_SIGNALS:
    void configured();
    void groupsChanged();
    void refreshingChanged();
    // That card shows something else now.
    void cardChanged(const QString &source);

private:
    [[nodiscard]] QVariant dramaValue() const;
    void setDramaValue(const QVariant &value);
    [[nodiscard]] QVariantList groupList() const;
    [[nodiscard]] SourceSite site(const QString &source) const;
    QCoro::Task<> readStatus(QString source, StaleStepGuard read);
    void rebuild();
    // Emits cardChanged for the source when its card changed.
    void updateCard(const QString &source);
    void tick();

    QPointer<AppRepository> m_repository;
    StoreBinding m_store{this, LocalStore::kEverything, [this] { rebuild(); }};
    QString m_currentSourceId;
    std::optional<Drama> m_drama;
    QList<SourceSite> m_sites;
    QList<SourceListGroup> m_groups;
    QHash<QString, bool> m_groupOpen;
    QHash<QString, SourceStatus> m_statuses;
    QHash<QString, QString> m_errors;
    QSet<QString> m_pending;
    // A job request supersedes the status reads of its source that started before it. A map, so that a counter
    // stays where the guards of its reads point while other sources are added.
    std::map<QString, StepCounter> m_jobRequests;
    QSet<QString> m_expanded;
    // What each card showed when it was last announced.
    QHash<QString, SourceCard> m_cards;
    Ticker *m_ticker = nullptr;
    bool m_refreshing = false;
    int m_ticks = 0;
};

// What the failure panels' "站源诊断" button does: the sources page with the failed drama's source first.
class SourceDiagnostics : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static SourceDiagnostics *create(QQmlEngine *, QJSEngine *);

    // Pushes SourcesScreen.qml for `drama` (a Drama), its source as the current one.
    Q_INVOKABLE static void open(QObject *repository, QObject *store, const QVariant &drama);

private:
    SourceDiagnostics() = default;
};
