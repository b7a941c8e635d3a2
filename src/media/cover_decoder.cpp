/*
 * Gives each poster a JPEG that can be shown, reusing a cached one where possible. A request is
 * answered from the cache folder, joined to a pending conversion of the same file, or queued as a
 * new one. Queued conversions run one after another: the core prepares the poster, ffmpeg writes a
 * ".part" file, and only a checked result replaces the cached JPEG, after which the folder is
 * trimmed. The pending map, the queue and the executor factory sit in a shared state that the
 * queued steps hold too.
 */
#include "media/cover_decoder.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/completion.h"
#include "core/failures.h"
#include "core/serial_queue.h"
#include "core/whole_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

namespace {

const QString kStalePoster = QStringLiteral("海报缓存已失效，请重试");
const QString kBusy = QStringLiteral("海报正在处理，请稍后重试");
const QString kNoInput = QStringLiteral("海报格式转换失败，请重试");
const QString kNoImage = QStringLiteral("海报转换未生成有效图片");
const QString kTimedOut = QStringLiteral("海报转换超时，请重试");

// The box is never larger than the picture, so small posters are not enlarged, and "decrease"
// keeps the proportions inside it. 1600x1200 gives a box of 800x800 and a result of 800x600;
// 400x300 stays as it is.
const QString kScale = QStringLiteral("scale=w='min(800,iw)':h='min(800,ih)':force_original_aspect_ratio=decrease");

// One conversion's result, shared by every request for the same cached file.
class SharedResult
{
public:
    // Callers before the end are kept in the list; a caller after it gets a completion already
    // settled from the stored result.
    Completion<QString> waiter()
    {
        Completion<QString> completion;
        if (m_done)
            settleOne(completion);
        else
            m_waiters.push_back(completion);
        return completion;
    }

    void settle(std::optional<QString> value, std::exception_ptr error)
    {
        // The result is stored and the list emptied before anyone is answered, so a request
        // arriving meanwhile is served from the stored result and does not change the list being
        // walked.
        m_done = true;
        m_value = std::move(value);
        m_error = std::move(error);
        for (Completion<QString> &waiter : std::exchange(m_waiters, {}))
            settleOne(waiter);
    }

private:
    void settleOne(Completion<QString> &waiter) const
    {
        // Without an error there must be a value, since it is dereferenced unchecked.
        if (m_error)
            waiter.reject(m_error);
        else
            waiter.resolve(*m_value);
    }

    bool m_done = false;
    std::optional<QString> m_value;
    std::exception_ptr m_error;
    std::vector<Completion<QString>> m_waiters;
};

// The outcome of one ffmpeg run, raced against the time limit.
struct RunWatch {
    bool ended = false;
    std::exception_ptr failure;
    Completion<bool> first;  // true: the run ended; false: the time limit passed
    Completion<bool> grace;  // true: the run ended; false: the wait after the cancel passed
};

// Turns the end of a run, good or bad, into flags and completions; the exception is kept in
// `failure` because nobody awaits this task. The shared watch keeps the data alive for a run that
// ends after the conversion has given up on it.
QCoro::Task<> watchRun(QCoro::Task<> run, std::shared_ptr<RunWatch> watch)
{
    try {
        co_await std::move(run);
    } catch (...) {
        watch->failure = std::current_exception();
    }
    // Set before the completions, so that whoever they wake already sees the run as ended.
    watch->ended = true;
    watch->grace.resolve(true);
    watch->first.resolve(true);
}

// Reads the time through the file system library, which can be finer than Qt's milliseconds; if
// that fails, milliseconds are scaled up, so 1700000000123 becomes 1700000000123000.
qint64 modifiedMicros(const QFileInfo &file)
{
    std::error_code error;
    const auto time = std::filesystem::last_write_time(std::filesystem::path(file.filePath().toStdU16String()), error);
    if (error)
        return file.lastModified().toMSecsSinceEpoch() * 1000;
    const auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration_cast<std::chrono::microseconds>(system.time_since_epoch()).count();
}

// A missing member and one that is not a string both give an empty string, which callers treat as
// "not given".
QString textMember(const Json &reply, const char *key)
{
    const Json *value = json::find(reply, key);
    return value && value->is_string() ? json::toQString(value->get_ref<const std::string &>()) : QString();
}

void removeQuietly(const QString &path)
{
    if (QFileInfo::exists(path))
        QFile::remove(path);
}

void touch(const QString &path)
{
    // Opened for reading and writing because write-only would truncate the JPEG, and the time can
    // only be set on an open file.
    QFile file(path);
    if (file.open(QIODevice::ReadWrite))
        file.setFileTime(Clock::instance().now(), QFileDevice::FileModificationTime);
}

} // namespace

struct CoverDecoder::State {
    ExecutorFactory executorFactory;
    std::map<QString, std::shared_ptr<SharedResult>> pending;
    // The chain of conversions: one at a time, in the order queued; a failure does not hold up the next.
    SerialQueue tail;
};

namespace {

QCoro::Task<> driveConversion(std::shared_ptr<SharedResult> conversion, std::function<void()> forget,
                              std::function<QCoro::Task<QString>()> step, SerialQueue *tail)
{
    std::optional<QString> value;
    std::exception_ptr error;
    try {
        value = co_await tail->run(std::move(step));
    } catch (...) {
        error = std::current_exception();
    }
    // The entry leaves the pending map before the waiters are answered, so a waiter that asks
    // again at once does not join the finished conversion.
    forget();
    conversion->settle(std::move(value), std::move(error));
}

} // namespace

CoverDecoder::CoverDecoder(ExecutorFactory executorFactory)
    : m_state(std::make_shared<State>())
{
    m_state->executorFactory = executorFactory ? std::move(executorFactory)
                                               : ExecutorFactory([] { return std::make_unique<FFmpegExecutor>(); });
}

CoverDecoder::~CoverDecoder() = default;

void CoverDecoder::install()
{
    CoverConversion::installFactory([] { return std::make_shared<CoverDecoder>(); });
}

int CoverDecoder::pendingCount() const
{
    return int(m_state->pending.size());
}

QCoro::Task<QString> CoverDecoder::convert(QString path, Prepare prepare, bool force)
{
    // A copy of its own, so the state outlives the decoder if that is destroyed while this
    // coroutine waits.
    const std::shared_ptr<State> state = m_state;
    const QFileInfo poster(path);
    if (!poster.isFile() || poster.size() <= 0)
        throw AppFailure(kStalePoster);

    const QString folder = poster.dir().filePath(QStringLiteral("compatible-v1"));
    // Time and size are part of the name, so a poster rewritten under the same name misses the old
    // JPEG. "a.heic" with 5000 bytes, modified at 1700000000123456, gives
    // "a-1700000000123456-5000".
    const QString key = poster.completeBaseName() + QLatin1Char('-') + QString::number(modifiedMicros(poster))
        + QLatin1Char('-') + QString::number(poster.size());
    const QString target = QDir(folder).filePath(key + QStringLiteral(".jpg"));

    if (!force && isJpeg(target)) {
        // The modification time is the last use, which the prune keeps longest.
        touch(target);
        co_return target;
    }

    // Comes before the limit, so joining works even when the queue is full. The joining request's
    // own `prepare` is not called, and `force` does not start a second run.
    if (const auto it = state->pending.find(key); it != state->pending.end())
        co_return co_await it->second->waiter();
    if (int(state->pending.size()) >= kMaxPending)
        throw AppFailure(kBusy);

    auto conversion = std::make_shared<SharedResult>();
    state->pending.emplace(key, conversion);
    std::weak_ptr<State> weak = state;
    // Holds the state weakly and erases the entry only if it is still this conversion's own.
    auto forget = [weak, key, conversion] {
        if (const auto owner = weak.lock()) {
            const auto it = owner->pending.find(key);
            if (it != owner->pending.end() && it->second == conversion)
                owner->pending.erase(it);
        }
    };
    auto step = [state, path, target, prepare]() { return runConversion(state, path, target, prepare); };
    // The map entry already exists here, so even a conversion that ends at once finds it to erase;
    // the waiter below then gets the stored result.
    fireAndForget(driveConversion(conversion, std::move(forget), std::move(step), &state->tail));
    co_return co_await conversion->waiter();
}

QCoro::Task<QString> CoverDecoder::runConversion(std::shared_ptr<State> state, QString path, QString target, Prepare prepare)
{
    // Called only when the conversion's turn comes, so prepared inputs do not pile up while others
    // wait in the queue.
    const Json reply = co_await prepare();
    const Json *heic = json::find(reply, "heic");
    // A poster that is not HEIC needs no ffmpeg: the core's path is returned, or the original one,
    // and nothing is cached.
    if (!heic || !json::isTrue(*heic)) {
        const QString plain = textMember(reply, "path");
        co_return plain.isEmpty() ? path : plain;
    }

    const QString input = textMember(reply, "input");
    if (input.isEmpty())
        throw AppFailure(kNoInput);

    const QString part = target + QStringLiteral(".part");
    const QString folder = QFileInfo(target).path();
    // Kept until after the clean-up below, which has to run for success and failure alike.
    std::exception_ptr failure;
    try {
        std::unique_ptr<FFmpegExecutor> executor = state->executorFactory();
        QDir().mkpath(folder);

        const QString filters = textMember(reply, "filters");
        // The scale comes last, so the size limit holds whatever the core's filters do to the
        // dimensions.
        const QString chain = filters.isEmpty() ? kScale : filters + QLatin1Char(',') + kScale;
        // Options before the input apply to reading it, later ones to the output. The output
        // format is named because the ".part" ending does not tell ffmpeg which one to use.
        const QStringList arguments{
            QStringLiteral("-max_alloc"), QStringLiteral("67108864"),
            QStringLiteral("-threads"), QStringLiteral("1"),
            QStringLiteral("-f"), QStringLiteral("hevc"),
            QStringLiteral("-i"), input,
            QStringLiteral("-frames:v"), QStringLiteral("1"),
            QStringLiteral("-an"), QStringLiteral("-sn"),
            QStringLiteral("-vf"), chain,
            QStringLiteral("-filter_threads"), QStringLiteral("1"),
            QStringLiteral("-threads"), QStringLiteral("1"),
            QStringLiteral("-c:v"), QStringLiteral("mjpeg"),
            QStringLiteral("-pix_fmt"), QStringLiteral("yuvj420p"),
            QStringLiteral("-q:v"), QStringLiteral("3"),
            QStringLiteral("-f"), QStringLiteral("image2"),
            part,
        };

        auto watch = std::make_shared<RunWatch>();
        fireAndForget(watchRun(executor->run(arguments), watch));
        bool ended = false;
        {
            const ScheduledCall limit(kTimeLimitMs, nullptr, [watch] { watch->first.resolve(false); });
            ended = co_await watch->first;
        }
        if (!ended) {
            // The run may end during the cancel, hence the second look at `ended`; otherwise it
            // gets up to 5 seconds more. The conversion counts as timed out either way.
            co_await executor->cancel();
            if (!watch->ended) {
                const ScheduledCall grace(kCancelGraceMs, nullptr, [watch] { watch->grace.resolve(false); });
                co_await watch->grace;
            }
            throw AppFailure(kTimedOut);
        }
        if (watch->failure)
            std::rethrow_exception(watch->failure);

        // A run that ends without an exception does not prove that it wrote a picture.
        if (!isJpeg(part))
            throw AppFailure(kNoImage);
        if (!WholeFile::replace(part, target))
            throw AppFailure(QStringLiteral("海报缓存写入失败，请重试"));
        prune(folder, target);
    } catch (...) {
        failure = std::current_exception();
    }

    // The prepared input belongs to the decoder from the reply on; the poster itself is the core's.
    if (input != path)
        removeQuietly(input);
    removeQuietly(part);
    if (failure)
        std::rethrow_exception(failure);
    co_return target;
}

// Looks at the size, from 4 bytes to 4 MiB, and the three opening bytes only; the picture is not
// decoded. Cached files and fresh ffmpeg output pass the same test.
bool CoverDecoder::isJpeg(const QString &file)
{
    const QFileInfo info(file);
    if (!info.isFile() || info.size() < 4 || info.size() > kMaxJpegBytes)
        return false;
    QFile jpeg(file);
    if (!jpeg.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = jpeg.read(3);
    return head.size() == 3 && uchar(head[0]) == 0xFF && uchar(head[1]) == 0xD8 && uchar(head[2]) == 0xFF;
}

void CoverDecoder::prune(const QString &folder, const QString &keep)
{
    struct Cached {
        QString path;
        qint64 size;
        QDateTime modified;
    };

    const QDateTime now = Clock::instance().now();
    // Absolute, to compare equal with the paths collected below.
    const QString kept = QFileInfo(keep).absoluteFilePath();
    std::vector<Cached> jpegs;
    qint64 total = 0;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (name.endsWith(QLatin1String(".part"))) {
            // A conversion abandoned after its time limit may still be writing a young one.
            if (entry.lastModified().msecsTo(now) > kStalePartMs)
                QFile::remove(entry.filePath());
        } else if (name.endsWith(QLatin1String(".jpg"))) {
            jpegs.push_back({entry.absoluteFilePath(), entry.size(), entry.lastModified()});
            total += entry.size();
        }
    }
    std::stable_sort(jpegs.begin(), jpegs.end(),
                     [](const Cached &a, const Cached &b) { return a.modified < b.modified; });

    qsizetype count = qsizetype(jpegs.size());
    // Goes from the oldest to the newest and stops once both limits hold: with 130 small files the
    // two oldest go. The kept file is skipped but still counts towards both limits.
    for (const Cached &jpeg : jpegs) {
        if (count <= kMaxCachedFiles && total <= kMaxCachedBytes)
            break;
        if (jpeg.path == kept)
            continue;
        // A file that is already gone counts as removed; one that is still there ends the trimming
        // with an error.
        if (!QFile::remove(jpeg.path) && QFileInfo::exists(jpeg.path))
            throw AppFailure(QStringLiteral("无法清理海报缓存，请重试"));
        --count;
        total -= jpeg.size;
    }
}
