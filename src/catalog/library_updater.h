#pragma once

#include "core/source_site.h"
#include "core/source_status.h"
#include "core/stale_step.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

class AppRepository;
class LocalStore;
class Ticker;

// Drives the home screen's "更新剧库": starts an "update" job per source, watches every visible source's status
// and reports each finished job that changed a catalogue once. It serves only the user that was active when it
// was made, and nothing while the store is locked or blocked.
class LibraryUpdater : public QObject
{
    Q_OBJECT

public:
    LibraryUpdater(AppRepository *repository, LocalStore *store, QObject *parent = nullptr);
    ~LibraryUpdater() override;

    // Starts "update" jobs for the given sources, one start request at a time.
    QCoro::Task<> update(QList<SourceSite> sites);
    // Its start request is pending, or its last accepted status is running.
    [[nodiscard]] bool busy(const QString &sourceId) const;
    // Polls now, then every 2 s while a job runs and every 10 s otherwise. Once.
    void startWatching();
    // One status poll of every source the user may see.
    QCoro::Task<> refresh();
    // Stops the watch and releases the listeners.
    void dispose();

    [[nodiscard]] const QHash<QString, SourceStatus> &statuses() const { return m_statuses; }

    // What equal finished jobs share; only equality matters.
    [[nodiscard]] static QString signature(const SourceStatus &status);

Q_SIGNALS:
    void changed();
    // A finished job changed that source's catalogue.
    void updated(const QString &source);

private:
    [[nodiscard]] bool valid() const;
    void accept(const SourceStatus &status, bool submitted = false);
    void notify();
    void tick();

    QPointer<AppRepository> m_repository;
    QPointer<LocalStore> m_store;
    // The updater serves the user it was made for.
    StaleStepGuard m_user;
    QHash<QString, SourceStatus> m_statuses;
    QSet<QString> m_submitting;
    // Per source, +1 each time an update includes it: a poll read before a later start is dropped.
    QHash<QString, int> m_requestCounts;
    // Per source, the signature of the last finished job reported.
    QHash<QString, QString> m_signatures;
    Ticker *m_ticker = nullptr;
    bool m_refreshing = false;
    bool m_disposed = false;
    int m_ticks = 0;
};
