// Merging the downloaded episodes of one drama: remuxed, planned, normalised, joined, decoded and entered in the
// library, each step's file recorded in the workspace's checkpoint so that a stopped merge resumes where it was.
#include "media/media_library.h"

#include "core/app_repository.h"
#include "core/failures.h"
#include "core/whole_file.h"
#include "media/merge_plan.h"
#include "store/local_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtConcurrent>

#include <QCoroFuture>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

namespace {

namespace fs = std::filesystem;

// Raised by mergeQueued before mergeFiles starts, so the workspace and its checkpoint are
// untouched when this text reaches the user.
const QString kSourcesChanged = QStringLiteral("原分集已删除、重新下载或未完成，请重新建立合并任务；已保存的处理进度保留");
const QString kBadSelection = QStringLiteral("请选择同一部剧 2 至 10000 集已下载的视频，集数不能重复");
const QString kCheckpointTooLarge = QStringLiteral("合并恢复记录过大，已保留原文件");
const QString kCheckpointChanged = QStringLiteral("原分集或合并参数已改变，请取消此任务后重新加入；原视频保留");
const QString kCheckpointUnreadable = QStringLiteral("合并恢复记录无效，已保留原文件");
const QString kNotWritten = QStringLiteral("无法写入本地媒体文件，请检查下载位置");
const QString kCheckpointName = QStringLiteral("checkpoint.json");
// Tested twice in readCheckpoint: against the file's size before it is opened, and against the
// bytes that were really read.
constexpr qint64 kMaxCheckpointBytes = 8 * 1024 * 1024;
constexpr qsizetype kMinEpisodes = 2;
constexpr qsizetype kMaxEpisodes = 10'000;
// Caps how many absent episode numbers continuousMergeJobs puts in its message, and with it the
// work of finding them.
constexpr qsizetype kMissingShown = 12;

// Goes through UTF-16, so a path with Chinese or other non-ASCII characters does not depend on the
// narrow character set of the platform.
fs::path nativePath(const QString &path)
{
    return fs::path(path.toStdU16String());
}

// Size and modification time of a regular file; the time in microseconds since the epoch. Every file time the
// merge keeps or compares comes from here, so a time recorded once compares equal on the next run.
struct FileStamp {
    // While this is false the two numbers stay 0, so a caller must test it before trusting them.
    bool exists = false;
    qint64 bytes = 0;
    qint64 modified = 0;
};

// Uses the error_code overloads, so it never throws for a missing or unreadable file. A folder, an
// absent file and a failed query all give the same empty stamp with exists false.
FileStamp stampOf(const QString &path)
{
    std::error_code error;
    const fs::path file = nativePath(path);
    if (!fs::is_regular_file(file, error))
        return {};
    const auto size = fs::file_size(file, error);
    if (error)
        return {};
    const auto time = fs::last_write_time(file, error);
    if (error)
        return {};
    // The epoch of file_clock differs between standard libraries. Converting to the system clock
    // first makes the number mean microseconds since 1970 everywhere.
    const auto system = std::chrono::file_clock::to_sys(time);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(system.time_since_epoch()).count();
    return {true, qint64(size), qint64(micros)};
}

// The checkpoint file as read: absent, too large, unreadable, or a JSON object.
struct CheckpointFile {
    // Absent is the default, which is why an empty braced return in readCheckpoint means that
    // there is no file.
    enum { Absent, TooLarge, Unreadable, Read } state = Absent;
    Json document;
};

// Touches only the disk and its own locals and reports trouble as a state rather than by throwing,
// so mergeFiles can run it on a pool thread and choose the failure itself.
CheckpointFile readCheckpoint(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (file.size() > kMaxCheckpointBytes)
        return {CheckpointFile::TooLarge, {}};
    if (!file.open(QIODevice::ReadOnly))
        return {CheckpointFile::Unreadable, {}};
    // Asks for one byte more than the bound. If the file grew after its size was tested, the extra
    // byte reveals it, and a cut-off text is never parsed.
    const QByteArray bytes = file.read(kMaxCheckpointBytes + 1);
    if (bytes.size() > kMaxCheckpointBytes)
        return {CheckpointFile::TooLarge, {}};
    // Text that fails to parse and valid JSON of another kind, such as an array, both end up as
    // Unreadable.
    Json document = json::tryParse(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!document.is_object())
        return {CheckpointFile::Unreadable, {}};
    return {CheckpointFile::Read, std::move(document)};
}

// A file ffmpeg wrote, on disk before it is moved or measured against a plain copy.
bool flushFile(const QString &path)
{
    QFile file(path);
    // ReadWrite opens the file without emptying it; WriteOnly alone would truncate the video that
    // was just written.
    return file.open(QIODevice::ReadWrite) && WholeFile::sync(file);
}

// The entries of the checkpoint named `key`: an empty object when absent or null; another kind ends the run.
Json &entriesOf(Json &checkpoint, const char *key)
{
    // Indexing with a key that is absent inserts null, and the next step turns that into an empty
    // object. The returned reference points into the checkpoint, so changes made through it are
    // changes to the document.
    Json &entries = checkpoint[key];
    if (entries.is_null())
        entries = Json::object();
    if (!entries.is_object())
        throw FormatError(kCheckpointUnreadable);
    return entries;
}

// Rewrites the complete checkpoint each time. The check comes first, so a task that is to stop
// fails here before anything is written, and the file keeps its last complete state.
QCoro::Task<> saveCheckpoint(MediaLibrary *library, QString path, std::shared_ptr<Json> checkpoint)
{
    library->check();
    QCoro::Task<> writing = MediaLibrary::writeText(path, QByteArray::fromStdString(json::dump(*checkpoint)));
    co_await std::move(writing);
}

// The fresh probe of a working file that the checkpoint vouches for and that still probes alike, or none.
QCoro::Task<std::optional<MediaProbe>> restored(MediaLibrary *library, std::shared_ptr<Json> checkpoint,
                                                const char *key, QString jobId, QString path)
{
    // The reference stays valid because this coroutine holds its own share of the checkpoint for
    // as long as it runs.
    const Json &entries = (*checkpoint)[key];
    const Json *entry = json::find(entries, json::toStd(jobId));
    if (entry == nullptr || !entry->is_object())
        co_return std::nullopt;
    // The stamp is the cheap test: a file that is gone, or whose size or time differs from the
    // entry, is turned down without starting a probe. The integer tests guard the get calls
    // against a record holding another type.
    const FileStamp stamp = stampOf(path);
    const Json *bytes = json::find(*entry, "bytes");
    const Json *modified = json::find(*entry, "modified");
    if (!stamp.exists || bytes == nullptr || modified == nullptr || !bytes->is_number_integer()
        || !modified->is_number_integer() || bytes->get<qint64>() != stamp.bytes
        || modified->get<qint64>() != stamp.modified)
        co_return std::nullopt;
    const Json *document = json::find(*entry, "probe");
    std::optional<MediaProbe> result;
    // Reading the stored probe, probing the file and comparing durations all happen inside the
    // try, so a failure in any of them leaves the result empty and the caller makes the file anew.
    try {
        const MediaProbe stored(document != nullptr ? *document : Json::object());
        QCoro::Task<MediaProbe> probing = library->executor()->probe(path);
        const MediaProbe fresh = co_await std::move(probing);
        library->check();
        verifyMediaDuration(fresh, stored.duration());
        // Both signatures must match as well as the duration, since the later stream copy relies
        // on the working file having the format the plan was built from.
        if (fresh.videoSignature() == stored.videoSignature() && fresh.audioSignature() == stored.audioSignature())
            result = fresh;
    } catch (...) {
        // A stopped task still stops; anything else makes the file again.
        library->check();
    }
    co_return result;
}

// Call it only once the file at path is complete: the size and time taken here are what restored
// compares on the next run. Any later write to the file makes the entry useless.
QCoro::Task<> record(MediaLibrary *library, QString checkpointPath, std::shared_ptr<Json> checkpoint,
                     const char *key, QString jobId, QString path, MediaProbe probe)
{
    const FileStamp stamp = stampOf(path);
    if (!stamp.exists)
        throw AppFailure(kNotWritten);
    Json entry = Json::object();
    entry["bytes"] = stamp.bytes;
    entry["modified"] = stamp.modified;
    entry["probe"] = probe.properties();
    (*checkpoint)[key][json::toStd(jobId)] = std::move(entry);
    // The entry is in the shared document before the write starts. If the write fails, the
    // exception ends the merge, and the next run goes by the text on disk.
    QCoro::Task<> saving = saveCheckpoint(library, std::move(checkpointPath), std::move(checkpoint));
    co_await std::move(saving);
}

QString joined(const QString &folder, const QString &name)
{
    return QDir(folder).filePath(name);
}

} // namespace

// Hashes the serialised text, so the order of values counts. The callers here build arrays, where
// each value has a fixed place.
QString MediaLibrary::mergeDigest(const Json &value)
{
    const std::string text = json::dump(value);
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayView(text.data(), qsizetype(text.size())), QCryptographicHash::Sha256)
            .toHex());
}

// Works on its own copy of the list and returns it sorted. Episodes 3, 1, 2 come back as 1, 2, 3,
// while 1, 2, 5 is refused with 3 and 4 named as absent.
QList<DownloadJob> MediaLibrary::continuousMergeJobs(QList<DownloadJob> jobs)
{
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const DownloadJob &a, const DownloadJob &b) { return a.episode.number < b.episode.number; });
    // The count is tested first and the loop runs only while fits holds, so an empty list never
    // reaches constFirst.
    bool fits = jobs.size() >= kMinEpisodes && jobs.size() <= kMaxEpisodes;
    for (qsizetype i = 0; fits && i < jobs.size(); ++i) {
        const DownloadJob &job = jobs.at(i);
        // After the sort equal numbers stand side by side, so comparing with the previous job
        // finds each duplicate.
        fits = job.completed() && job.drama.id == jobs.constFirst().drama.id
            && (i == 0 || job.episode.number != jobs.at(i - 1).episode.number);
    }
    if (!fits)
        throw AppFailure(kBadSelection);
    QStringList missing;
    // Both loops stop at the cap. Episodes 1 and 1000000 therefore yield the numbers 2 to 13 and
    // an ellipsis, not a million strings.
    for (qsizetype i = 1; i < jobs.size() && missing.size() < kMissingShown; ++i) {
        for (qint64 number = jobs.at(i - 1).episode.number + 1;
             number < jobs.at(i).episode.number && missing.size() < kMissingShown; ++number)
            missing.append(QString::number(number));
    }
    if (!missing.isEmpty())
        throw AppFailure(QStringLiteral("分集不连续，缺少第 ") + missing.join(QStringLiteral("、"))
                         + (missing.size() == kMissingShown ? QStringLiteral("…") : QString())
                         + QStringLiteral(" 集，请补齐后合并"));
    return jobs;
}

// Works in three stages: look for a finished result, match the queued job ids to the present
// downloads, then hand the sorted jobs to mergeFiles. A repeated run of a job already merged costs
// no ffmpeg work.
QCoro::Task<LocalMediaItem> MediaLibrary::mergeQueued(MergeQueueJob job, QString workspace)
{
    const QString outputId = job.outputId();
    for (const LocalMediaItem &item : std::as_const(m_items)) {
        if (item.id != outputId || !item.merged() || !item.decodeVerified || item.drama.id != job.drama.id
            || item.episodes != job.episodes)
            continue;
        // The record alone is not enough: the file must still be there with the recorded size,
        // otherwise the merge is done again under the same item id.
        const QFileInfo file(fileFor(item));
        if (file.isFile() && file.size() == item.bytes) {
            LocalMediaItem done = item;
            co_return done;
        }
    }

    QCoro::Task<QList<DownloadJob>> listing = m_repository->downloads();
    const QList<DownloadJob> all = co_await std::move(listing);
    check();
    // Indexed by id so that a queue job of up to 10000 episodes does not search the whole download
    // list for each one.
    QHash<QString, DownloadJob> byId;
    byId.reserve(all.size());
    for (const DownloadJob &each : all)
        byId.insert(each.id, each);
    QList<DownloadJob> sources;
    sources.reserve(job.jobIds.size());
    // A source must still exist, be completed and carry the version key stored when the job was
    // queued; an episode downloaded again under another key is refused. The order of the ids does
    // not matter here, as continuousMergeJobs sorts afterwards.
    for (const QString &id : std::as_const(job.jobIds)) {
        const auto found = byId.constFind(id);
        if (found == byId.cend() || !found->completed() || !job.versions.contains(id)
            || found->versionKey() != job.versions.value(id))
            throw AppFailure(kSourcesChanged);
        sources.append(*found);
    }
    QCoro::Task<LocalMediaItem> merging = mergeFiles(continuousMergeJobs(std::move(sources)), std::move(workspace),
                                                     outputId);
    co_return co_await std::move(merging);
}

QCoro::Task<> MediaLibrary::runStep(QStringList arguments, double duration, double base, double span)
{
    // Maps the step's own fraction onto the whole task: with base 0.2 and span 0.5, a fraction of
    // 0.5 shows as 0.45.
    const FFmpegExecutor::Progress report = [this, base, span](double fraction) {
        m_progress = base + span * fraction;
        notify();
    };
    // The exception is held back so that check runs first on success and failure alike. When the
    // user cancels, ffmpeg's failure is only a consequence, and the guard's message is the one
    // that must surface.
    std::exception_ptr failure;
    try {
        QCoro::Task<> running = m_executor->run(std::move(arguments), duration, report);
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    check();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> MediaLibrary::decodeOutput(QString path, double duration, double base, double weight)
{
    check();
    m_status = QStringLiteral("完整解码校验成品");
    notify();
    // The null muxer discards the output, so the run costs decoding but writes no file. With
    // -xerror and explode, damage that ffmpeg would otherwise conceal and pass over ends the run.
    // The question mark makes the audio stream optional, so a silent video passes too.
    const QStringList arguments{QStringLiteral("-xerror"), QStringLiteral("-err_detect"), QStringLiteral("explode"),
                                QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:v:0"),
                                QStringLiteral("-map"), QStringLiteral("0:a:0?"), QStringLiteral("-sn"),
                                QStringLiteral("-dn"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")};
    QCoro::Task<> decoding = runStep(arguments, duration, base, weight);
    co_await std::move(decoding);
}

QCoro::Task<LocalMediaItem> MediaLibrary::mergeFiles(QList<DownloadJob> jobs, QString directory, QString outputId)
{
    const qsizetype n = jobs.size();

    // 1. What the merge is made of: each episode's file as it is now, the key only as a digest.
    Json entries = Json::array();
    for (const DownloadJob &job : std::as_const(jobs)) {
        check();
        QCoro::Task<std::optional<PlaybackPlan>> asking = m_repository->localPlayback(job.drama, job.episode);
        const std::optional<PlaybackPlan> plan = co_await std::move(asking);
        check();
        if (!plan || !plan->local)
            throw AppFailure(QStringLiteral("第 ") + QString::number(job.episode.number)
                             + QStringLiteral(" 集没有完整的本地文件"));
        // Size and time go into the fingerprint, so a source file replaced between two runs is
        // noticed even when the job's version key stays the same.
        const FileStamp stamp = stampOf(plan->url);
        Json entry = Json::array();
        entry.push_back(json::toStd(job.id));
        entry.push_back(json::toStd(job.versionKey()));
        entry.push_back(job.episode.number);
        // Only the file name is taken, not its folder, so the fingerprint does not depend on where
        // the download root lies.
        entry.push_back(json::toStd(QFileInfo(plan->url).fileName()));
        entry.push_back(stamp.bytes);
        entry.push_back(stamp.modified);
        entry.push_back(json::toStd(mergeDigest(Json(json::toStd(plan->decryptionKey)))));
        entries.push_back(std::move(entry));
    }
    Json fingerprintValue = Json::array();
    // This text is part of every fingerprint. Changing it makes all existing checkpoints mismatch,
    // which is the way to retire them when the working files change in meaning.
    fingerprintValue.push_back("merge-v3");
    fingerprintValue.push_back(std::move(entries));
    const std::string fingerprint = json::toStd(mergeDigest(fingerprintValue));

    // 2. The checkpoint of earlier runs, if any.
    const QString checkpointPath = joined(directory, kCheckpointName);
    // Runs on a pool thread, because reading and parsing several megabytes would stall the UI.
    QFuture<CheckpointFile> reading = QtConcurrent::run(&readCheckpoint, checkpointPath);
    CheckpointFile file = co_await reading;
    auto checkpoint = std::make_shared<Json>();
    // A checkpoint that is too large, unreadable or made from other sources ends the merge instead
    // of being replaced, so earlier progress is never silently thrown away. Only an absent file
    // starts an empty one.
    switch (file.state) {
    case CheckpointFile::TooLarge: throw AppFailure(kCheckpointTooLarge);
    case CheckpointFile::Unreadable: throw FormatError(kCheckpointUnreadable);
    case CheckpointFile::Read: {
        *checkpoint = std::move(file.document);
        // The fingerprint is compared before any entry is used, since the working files are named
        // by position and would otherwise be taken for other episodes.
        const Json *stored = json::find(*checkpoint, "fingerprint");
        if (stored == nullptr || !stored->is_string() || stored->get_ref<const std::string &>() != fingerprint)
            throw AppFailure(kCheckpointChanged);
        (void)entriesOf(*checkpoint, "prepared");
        (void)entriesOf(*checkpoint, "normalized");
        break;
    }
    case CheckpointFile::Absent:
        (*checkpoint)["fingerprint"] = fingerprint;
        (*checkpoint)["prepared"] = Json::object();
        (*checkpoint)["normalized"] = Json::object();
        break;
    }

    // 3. Every episode remuxed.
    QList<MediaProbe> probes;
    QStringList originals;
    probes.reserve(n);
    for (qsizetype j = 0; j < n; ++j) {
        const DownloadJob &job = jobs.at(j);
        // Named by position, while the checkpoint entry is keyed by job id. The two stay in step
        // across runs because the fingerprint fixes the jobs and their order.
        const QString path = joined(directory, QStringLiteral("original-%1.mkv").arg(j));
        originals.append(path);
        check();
        QCoro::Task<std::optional<MediaProbe>> reusing = restored(this, checkpoint, "prepared", job.id, path);
        std::optional<MediaProbe> probe = co_await std::move(reusing);
        if (!probe) {
            // Each episode gets an equal slice of the first 0.2. With four episodes, the second
            // starts at 0.05 and ends at 0.1.
            QCoro::Task<MediaProbe> preparing = prepare(job, path, double(j) * 0.2 / double(n), 0.2 / double(n));
            probe = co_await std::move(preparing);
            // Saved after each episode, so a stop loses at most the one being worked on.
            QCoro::Task<> recording = record(this, checkpointPath, checkpoint, "prepared", job.id, path, *probe);
            co_await std::move(recording);
        }
        probes.append(*probe);
    }

    // 4. The plan; parts made for another plan are not kept.
    const MergePlan plan = MergePlan::create(probes);
    Json digestValue = Json::array();
    digestValue.push_back(json::toStd(plan.videoReference().videoSignature()));
    // A null holds the place when there is no audio reference, so the later values keep their
    // positions in the digest.
    digestValue.push_back(plan.audioReference() ? Json(json::toStd(plan.audioReference()->audioSignature())) : Json());
    Json encodeVideo = Json::array();
    for (const bool flag : plan.encodeVideo())
        encodeVideo.push_back(flag);
    Json encodeAudio = Json::array();
    for (const bool flag : plan.encodeAudio())
        encodeAudio.push_back(flag);
    digestValue.push_back(std::move(encodeVideo));
    digestValue.push_back(std::move(encodeAudio));
    digestValue.push_back(plan.uniformAac());
    digestValue.push_back(plan.transportStream());
    const std::string planDigest = json::toStd(mergeDigest(digestValue));
    const Json *storedPlan = json::find(*checkpoint, "plan");
    // Also taken on the first run, when no plan is stored. The old part entries must go, as a part
    // made for another reference format could probe exactly as recorded and still not join with
    // the new ones.
    if (storedPlan == nullptr || *storedPlan != Json(planDigest)) {
        (*checkpoint)["normalized"] = Json::object();
        (*checkpoint)["plan"] = planDigest;
        // Saved before any part is made, so a stop from here on cannot leave the old entries on
        // disk beside files of the new plan.
        QCoro::Task<> saving = saveCheckpoint(this, checkpointPath, checkpoint);
        co_await std::move(saving);
    }

    // 5. Parts that join without re-encoding.
    const QString suffix = plan.transportStream() ? QStringLiteral(".ts") : QStringLiteral(".mkv");
    QStringList parts;
    parts.reserve(n);
    for (qsizetype g = 0; g < n; ++g) {
        const DownloadJob &job = jobs.at(g);
        check();
        const QString number = QString::number(job.episode.number);
        // Video is tested first, so an episode that needs both video and audio re-encoded is
        // announced as video work.
        m_status = plan.encodeVideo().at(g)   ? QStringLiteral("统一第 ") + number + QStringLiteral(" 集视频格式")
                   : plan.encodeAudio().at(g) ? QStringLiteral("统一第 ") + number + QStringLiteral(" 集音轨")
                                              : QStringLiteral("保留第 ") + number + QStringLiteral(" 集码流");
        notify();
        const QString path = joined(directory, QStringLiteral("part-%1").arg(g) + suffix);
        // Added before the reuse test, so the concat list holds every part in episode order
        // whether it was made now or earlier.
        parts.append(path);
        QCoro::Task<std::optional<MediaProbe>> reusing = restored(this, checkpoint, "normalized", job.id, path);
        const std::optional<MediaProbe> reused = co_await std::move(reusing);
        if (reused)
            continue;
        const double duration = probes.at(g).duration();
        // The parts share 0.5 of the progress. With four episodes, the second runs from 0.325 to
        // 0.45.
        QCoro::Task<> normalising = runStep(plan.normalizeArguments(originals.at(g), path, probes.at(g), g), duration,
                                            0.2 + double(g) * 0.5 / double(n), 0.5 / double(n));
        co_await std::move(normalising);
        QCoro::Task<MediaProbe> probing = m_executor->probe(path);
        const MediaProbe part = co_await std::move(probing);
        check();
        // The part must last as long as its remuxed original before it is recorded; once recorded,
        // later runs would reuse it.
        verifyMediaDuration(part, duration);
        QCoro::Task<> recording = record(this, checkpointPath, checkpoint, "normalized", job.id, path, part);
        co_await std::move(recording);
    }

    // 6. The concat list.
    check();
    m_status = QStringLiteral("合并视频");
    notify();
    // Built anew in each run from the part paths and not entered in the checkpoint. The order of
    // its lines is the order of the episodes in the merged file.
    QString list = QStringLiteral("ffconcat version 1.0\n");
    for (const QString &part : std::as_const(parts))
        list += concatFileLine(part) + u'\n';
    const QString listPath = joined(directory, QStringLiteral("concat.txt"));
    QCoro::Task<> listing = writeText(listPath, list.toUtf8());
    co_await std::move(listing);

    // 7. The join, by stream copy.
    double total = 0;
    for (const MediaProbe &probe : std::as_const(probes))
        total += probe.duration();
    const QString full = joined(directory, QStringLiteral("full.mkv"));
    // The option -safe 0 lets the list name absolute paths, which the concat demuxer refuses by
    // default. Copying the streams works because step 5 gave the parts matching formats, and
    // make_zero shifts the timestamps to start at zero.
    const QStringList joinArguments{QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"),
                                    QStringLiteral("0"), QStringLiteral("-i"), listPath, QStringLiteral("-map"),
                                    QStringLiteral("0:v:0"), QStringLiteral("-map"), QStringLiteral("0:a:0?"),
                                    QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-avoid_negative_ts"),
                                    QStringLiteral("make_zero"), full};
    QCoro::Task<> joining = runStep(joinArguments, total, 0.7, 0.18);
    co_await std::move(joining);
    // Flushed before the rename further down, so that after a power loss the library name does not
    // point to a file whose data never reached the disk.
    QFuture<bool> flushing = QtConcurrent::run(&flushFile, full);
    if (!co_await flushing)
        throw AppFailure(kNotWritten);
    check();
    QCoro::Task<MediaProbe> probing = m_executor->probe(full);
    const MediaProbe merged = co_await std::move(probing);
    verifyMediaDuration(merged, total);

    // 8. Every frame decodes.
    QCoro::Task<> decoding = decodeOutput(full, merged.duration());
    co_await std::move(decoding);

    // 9. Into the library, by a rename within the download root.
    const QString relative = QStringList{QStringLiteral("library"), outputId, QStringLiteral("full.mkv")}.join(
        QDir::separator());
    // Id and file are filled in first because fileFor turns the item's relative path into the
    // target; the other fields wait until the move has succeeded.
    LocalMediaItem item;
    item.id = outputId;
    item.file = relative;
    const QString target = fileFor(item);
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        throw AppFailure(kNotWritten);
    // The last chance to stop while the joined file is still in the workspace.
    check();
    const auto moving = [full, target] { return WholeFile::replace(full, target); };
    QFuture<bool> moved = QtConcurrent::run(moving);
    if (!co_await moved)
        throw AppFailure(kNotWritten);

    // 10. The item, replacing one of an earlier merge of the same job.
    item.drama = jobs.constFirst().drama;
    item.kind = QStringLiteral("merged");
    for (const DownloadJob &job : std::as_const(jobs))
        item.episodes.append(job.episode.number);
    item.duration = merged.duration();
    // Read from the file at its final place; mergeQueued later compares this number with the size
    // on disk to recognise a finished merge.
    item.bytes = stampOf(target).bytes;
    item.created = DateTime::fromQDateTime(Clock::instance().now()).toLocal();
    item.videoTranscodes = plan.videoTranscodes();
    item.audioTranscodes = plan.audioTranscodes();
    item.sourceVersion = json::toQString(fingerprint);
    item.decodeVerified = true;
    // Kept for the rollback below. QList shares its data until one copy changes, so this costs
    // little until the item is replaced.
    const QList<LocalMediaItem> previous = m_items;
    m_items.removeIf([&outputId](const LocalMediaItem &each) { return each.id == outputId; });
    m_items.append(item);
    // Covers a stop request as well as a failed write, so the list in memory and the record on
    // disk do not part ways.
    std::exception_ptr failure;
    try {
        check();
        co_await save();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Puts back the earlier item of this job, if there was one. The moved video is not moved
        // back; a repeated run uses the same output id and so the same target path.
        m_items = previous;
        std::rethrow_exception(failure);
    }
    // Sent only after the record is saved, so screens are not told of an item that a rollback then
    // removes.
    notify();
    co_return item;
}
