#pragma once

#include "core/app_repository.h"
#include "core/completion.h"
#include "core/download_job.h"
#include "core/failures.h"

#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

// A repository whose covers a test scripts: each drama id maps to a file path (or to a failure), and every
// cover call is recorded. A held call waits until the test releases it. It plays the roles a test gives it
// (`fake_repository_roles.h`), none by default.
class FakeRepository : public AppRepository
{
public:
    struct CoverCall {
        Drama drama;
        bool force = false;
    };

    QMap<QString, QString> paths;      // drama id -> path; absent: "海报暂不可用"
    bool holdCovers = false;
    QList<CoverCall> coverCalls;
    QList<Completion<QString>> held;
    FeedReader *feedRole = nullptr;
    CoreSettings *settingsRole = nullptr;

    [[nodiscard]] FeedReader *feeds() override { return feedRole; }
    [[nodiscard]] CoreSettings *coreSettings() override { return settingsRole; }

    QCoro::Task<QString> cover(Drama drama, bool force = false) override
    {
        coverCalls << CoverCall{drama, force};
        if (holdCovers) {
            Completion<QString> pending;
            held << pending;
            co_return co_await pending;
        }
        const auto found = paths.constFind(drama.id);
        if (found == paths.cend())
            throw AppFailure(QStringLiteral("海报暂不可用"));
        co_return *found;
    }

    // The download list: `jobs` at once, or with `holdDownloads` each call waits in `downloadCalls` for the test
    // to answer it (or fail it).
    QList<DownloadJob> jobs;
    bool holdDownloads = false;
    QList<Completion<QList<DownloadJob>>> downloadCalls;
    int downloadReads = 0;

    QCoro::Task<QList<DownloadJob>> downloads() override
    {
        ++downloadReads;
        // A copy named first: g++ 12 moves a member out of a plain `co_return`.
        if (!holdDownloads) {
            QList<DownloadJob> listing = jobs;
            co_return listing;
        }
        Completion<QList<DownloadJob>> pending;
        downloadCalls << pending;
        co_return co_await pending;
    }

    QCoro::Task<DramaDetail> detail(Drama drama) override { co_return DramaDetail(drama); }
    QCoro::Task<PlaybackPlan> resolve(Drama, Episode, int) override { co_return PlaybackPlan(); }
    QCoro::Task<PlaybackPlan> resolveOnline(Drama, Episode, int) override { co_return PlaybackPlan(); }
    QCoro::Task<std::optional<PlaybackPlan>> localPlayback(Drama drama, Episode episode) override
    {
        co_return localPlans.value(drama.id + u'#' + QString::number(episode.number));
    }
    QCoro::Task<PlaybackPlan> fallback(PlaybackPlan plan) override { co_return plan; }
    QCoro::Task<> cancelPlayback() override { co_return; }
    QCoro::Task<> release(QString) override { co_return; }

    // The download root and local plans a test scripts, and the work leases asked for.
    struct LeaseCall {
        QString jobId;
        QString command;
        friend bool operator==(const LeaseCall &, const LeaseCall &) = default;
    };
    QString directory;
    std::optional<QString> directoryFailure;
    int directoryCalls = 0;
    QMap<QString, std::optional<PlaybackPlan>> localPlans; // "<drama id>#<episode number>"; absent: none
    QList<LeaseCall> leaseCalls;
    std::optional<QString> leaseRefusal; // the core's text refusing a "start"

    QCoro::Task<QString> downloadDirectory() override
    {
        ++directoryCalls;
        if (directoryFailure)
            throw AppFailure(*directoryFailure);
        // A copy: co_return of a member would move it out.
        co_return QString(directory);
    }

    QCoro::Task<qint64> workLease(QString jobId, QString command) override
    {
        leaseCalls << LeaseCall{jobId, command};
        if (command == QLatin1String("start") && leaseRefusal)
            throw AppFailure(*leaseRefusal);
        co_return 1;
    }
};
