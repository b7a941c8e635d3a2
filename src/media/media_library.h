#pragma once

#include "core/date_time.h"
#include "core/download_job.h"
#include "core/drama.h"
#include "core/json.h"
#include "core/clock.h"
#include "media/ffmpeg_executor.h"
#include "media/merge_queue.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class AppRepository;
class LocalStore;

// One finished local media file of the library: an exported episode, a merged file or a merged file exported as
// a special. Paths are relative to the download root.
class LocalMediaItem
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(Drama drama MEMBER drama CONSTANT)
    Q_PROPERTY(QString file MEMBER file CONSTANT)
    Q_PROPERTY(QString kind MEMBER kind CONSTANT)
    Q_PROPERTY(QVariantList episodes READ episodeList CONSTANT)
    Q_PROPERTY(double duration MEMBER duration CONSTANT)
    Q_PROPERTY(qint64 bytes MEMBER bytes CONSTANT)
    Q_PROPERTY(QDateTime created READ createdTime CONSTANT)
    Q_PROPERTY(qint64 videoTranscodes MEMBER videoTranscodes CONSTANT)
    Q_PROPERTY(qint64 audioTranscodes MEMBER audioTranscodes CONSTANT)
    Q_PROPERTY(QString jobId MEMBER jobId CONSTANT)
    Q_PROPERTY(QString sourceVersion MEMBER sourceVersion CONSTANT)
    Q_PROPERTY(bool decodeVerified MEMBER decodeVerified CONSTANT)
    Q_PROPERTY(qint64 specialNumber MEMBER specialNumber CONSTANT)
    Q_PROPERTY(bool merged READ merged CONSTANT)
    Q_PROPERTY(bool special READ special CONSTANT)

public:
    // "export-<download job id>", "merged-<merge job id>" or "special-<merged item id>".
    QString id{};
    Drama drama{};
    QString file{};
    // "export", "merged" or "special"; any other text behaves as an export.
    QString kind{};
    // Ascending.
    QList<qint64> episodes{};
    // Seconds.
    double duration = 0;
    qint64 bytes = 0;
    // Local time.
    DateTime created{};
    qint64 videoTranscodes = 0;
    qint64 audioTranscodes = 0;
    // The download job of an export; "" otherwise.
    QString jobId{};
    // What the file was made from, to tell whether it is still current.
    QString sourceVersion{};
    bool decodeVerified = false;
    // The episode number in "Season 00" of a special; 0 otherwise.
    qint64 specialNumber = 0;

    [[nodiscard]] bool merged() const { return kind == QLatin1String("merged"); }
    [[nodiscard]] bool special() const { return kind == QLatin1String("special"); }

    // Strict: a value of the wrong type, a time that does not parse, or a file that is absolute or climbs out
    // with ".." raises FormatError.
    [[nodiscard]] static LocalMediaItem fromJson(const Json &object);
    [[nodiscard]] Json toJson() const;

    [[nodiscard]] QVariantList episodeList() const;
    [[nodiscard]] QDateTime createdTime() const { return created.toQDateTime(); }

    friend bool operator==(const LocalMediaItem &, const LocalMediaItem &) = default;
};

// The user's finished local media files, kept in "media-library.json" in the core's download root, and the runner
// of every piece of media work on them: one task at a time per library, under the core's work lease "media", in a
// workspace folder of its own, with a status, a progress and a cancel switch. The attached library serves the
// screens; its worker, a second library over a background repository, checks for automatic exports.
class MediaLibrary : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString root READ rootPath NOTIFY changed)

public:
    using ExecutorFactory = std::function<std::unique_ptr<FFmpegExecutor>()>;
    using RepositoryFactory = std::function<std::unique_ptr<AppRepository>()>;
    // Runs in the task's workspace folder.
    using TaskBody = std::function<QCoro::Task<>(QString workspace)>;

    static constexpr qint64 kMaxRecordBytes = 16 * 1024 * 1024;
    static constexpr qint64 kExportIntervalMs = 8'000;
    static constexpr qint64 kExportBackoffMs = 120'000;
    static constexpr qint64 kMaxSpecialNumber = 100'000;

    // The record's file name in the download root.
    static const QString kRecordName;
    // Folders of tasks start with this.
    static const QString kWorkspacePrefix;

    // The library's executor comes from `executorFactory` (a plain FFmpegExecutor when none is given).
    MediaLibrary(AppRepository *repository, LocalStore *store, bool automaticWorker = false,
                 ExecutorFactory executorFactory = {});
    ~MediaLibrary() override;

    // The library attached at start-up; none before and after.
    [[nodiscard]] static MediaLibrary *attached();
    // Disposes the library attached before, attaches a new one over the repository and the store, and gives it a
    // worker over a background repository (`workerRepository`, a background NativeRepository when none is given)
    // whose automatic export check runs every 8 s.
    static MediaLibrary *attach(AppRepository *repository, LocalStore *store, RepositoryFactory workerRepository = {},
                                ExecutorFactory executorFactory = {});
    // Disposes the attached library, if any, and empties the slot.
    static void disposeAttached();

    [[nodiscard]] AppRepository *repository() const { return m_repository; }
    [[nodiscard]] LocalStore *store() const { return m_store; }
    [[nodiscard]] bool automaticWorker() const { return m_automaticWorker; }
    [[nodiscard]] FFmpegExecutor *executor() const { return m_executor.get(); }
    [[nodiscard]] MediaLibrary *worker() const { return m_worker.get(); }

    [[nodiscard]] const std::optional<QString> &root() const { return m_root; }
    [[nodiscard]] QString rootPath() const { return m_root.value_or(QString()); }
    // The record's items in record order.
    [[nodiscard]] const QList<LocalMediaItem> &recordItems() const { return m_items; }
    // What the user may see: empty without download right, else the items of allowed sources, newest first.
    [[nodiscard]] QList<LocalMediaItem> items() const;
    [[nodiscard]] const QStringList &skipped() const { return m_skipped; }
    [[nodiscard]] const QMap<QString, QString> &showFolders() const { return m_showFolders; }
    [[nodiscard]] const QMap<QString, qint64> &specialNumbers() const { return m_specialNumbers; }

    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] const QString &status() const { return m_status; }
    [[nodiscard]] const QString &error() const { return m_error; }
    [[nodiscard]] double progress() const { return m_progress; }
    [[nodiscard]] bool cancelRequested() const { return m_cancelRequested; }
    [[nodiscard]] bool exporting() const { return m_exporting; }
    [[nodiscard]] bool disposed() const { return m_disposed; }
    [[nodiscard]] const QDateTime &autoExportAfter() const { return m_autoExportAfter; }
    [[nodiscard]] std::optional<qint64> taskEpoch() const { return m_taskEpoch; }

    // Reads the download root and the record; while a task runs, only that task's own reload publishes.
    QCoro::Task<> reload(bool duringTask = false);
    // Absolute path of the item's file inside the root.
    [[nodiscard]] QString fileFor(const LocalMediaItem &item) const;

    // Runs `body` as the library's one task, touching the sources given; with `workspace` (a merge job id) the
    // workspace is that job's folder under ".merge-work", kept when the task ends.
    QCoro::Task<> task(QString label, TaskBody body, QSet<QString> sources, QString workspace = {});
    // Fails when the running task is to stop.
    void check() const;
    // Remuxes the job's downloaded episode into `output` and reports the file; progress ends at base + span.
    QCoro::Task<MediaProbe> prepare(DownloadJob job, QString output, double base, double span);
    // Writes the whole text to `file` atomically, off the UI thread.
    static QCoro::Task<> writeText(QString file, QByteArray text);

    // Joins the episodes of a merge queue job into one decode-checked file in the library, as the body of the
    // job's task in `workspace`, resuming from what earlier runs left there; the item made (or found made).
    QCoro::Task<LocalMediaItem> mergeQueued(MergeQueueJob job, QString workspace);
    // The completed downloads of one drama sorted by episode number, refused unless they make one gap-free run.
    [[nodiscard]] static QList<DownloadJob> continuousMergeJobs(QList<DownloadJob> jobs);
    // Decodes the whole file, failing on the first error; progress runs from base to base + weight.
    QCoro::Task<> decodeOutput(QString path, double duration, double base = 0.9, double weight = 0.09);
    // SHA-256 of the compact JSON text of `value`, in lowercase hex.
    [[nodiscard]] static QString mergeDigest(const Json &value);

    // Deletes a finished file and drops its item.
    QCoro::Task<> remove(LocalMediaItem item);
    // The automatic export check; never fails.
    QCoro::Task<> maybeExport();
    // Asks the running task of this library and of its worker to stop.
    QCoro::Task<> cancel();
    // Ends the library: its task stops, it notifies nobody any more.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    void notify();
    // Writes the record; a record over the bound is refused and nothing is written.
    QCoro::Task<> save();
    void accessChanged();
    [[nodiscard]] bool taskRefused(const QSet<QString> &sources) const;
    QCoro::Task<> removeBody(QString id);
    // The merge of `jobs` (sorted by episode) in the workspace `directory` into the item `outputId`.
    QCoro::Task<LocalMediaItem> mergeFiles(QList<DownloadJob> jobs, QString directory, QString outputId);
    // Runs ffmpeg for a merge step; a run cut short because the task is to stop fails in the guard's words.
    QCoro::Task<> runStep(QStringList arguments, double duration, double base, double span);
    // Steps of the automatic export check after its flag is set.
    QCoro::Task<> exportCheck();
    // Frees a retired library once its last work has ended.
    void finishWork();
    // Deletes the library now, or once its running work has ended.
    static void retire(std::unique_ptr<MediaLibrary> library);

    AppRepository *m_repository;
    QPointer<LocalStore> m_store;
    bool m_automaticWorker;
    std::unique_ptr<FFmpegExecutor> m_executor;
    // A worker's background repository.
    std::unique_ptr<AppRepository> m_ownedRepository;
    std::unique_ptr<MediaLibrary> m_worker;
    std::unique_ptr<Ticker> m_ticker;
    QMetaObject::Connection m_storeConnection;

    std::optional<QString> m_root;
    QList<LocalMediaItem> m_items;
    QStringList m_skipped;
    QMap<QString, QString> m_showFolders;
    QMap<QString, qint64> m_specialNumbers;

    bool m_busy = false;
    QString m_status;
    QString m_error;
    double m_progress = 0;
    bool m_cancelRequested = false;
    bool m_exporting = false;
    bool m_disposed = false;
    bool m_retired = false;
    QDateTime m_autoExportAfter;
    std::optional<qint64> m_taskEpoch;
    QSet<QString> m_taskSources;
    qint64 m_observedEpoch = 0;
};

Q_DECLARE_METATYPE(LocalMediaItem)
