#include "media/media_library.h"

#include "core/app_repository.h"
#include "core/async.h"
#include "core/failures.h"
#include "core/native_repository.h"
#include "core/record_json.h"
#include "core/whole_file.h"
#include "store/local_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <QCoroFuture>

#include <algorithm>
#include <exception>
#include <utility>

const QString MediaLibrary::kRecordName = QStringLiteral("media-library.json");
const QString MediaLibrary::kWorkspacePrefix = QStringLiteral(".media-work-");

namespace {

const QString kNoRoot = QStringLiteral("无法读取下载位置");
const QString kTooLarge = QStringLiteral("本地媒体记录过大，原文件已保留");
const QString kUnreadable = QStringLiteral("本地媒体记录无效，原文件已保留");
const QString kDuplicate = QStringLiteral("本地媒体记录重复，原文件已保留");
const QString kBadShowFolder = QStringLiteral("导出目录记录无效，原文件已保留");
const QString kBadSpecialNumber = QStringLiteral("特别篇编号无效，原文件已保留");
const QString kSharedShowFolder = QStringLiteral("不同剧集的导出目录冲突，原文件已保留");
const QString kRepeatedSpecialNumber = QStringLiteral("特别篇编号重复，原文件已保留");
const QString kBadPath = QStringLiteral("媒体路径无效");
const QString kFull = QStringLiteral("本地媒体记录已满，请先整理成品记录");
const QString kNoRootYet = QStringLiteral("媒体目录尚未就绪");
const QString kTaskRunning = QStringLiteral("已有本地媒体任务正在处理");
const QString kNoRight = QStringLiteral("当前用户没有媒体处理权限");
const QString kBadWorkspace = QStringLiteral("合并任务编号无效");
const QString kStopped = QStringLiteral("本地媒体处理已停止，原分集和恢复记录保留");
const QString kNotWritten = QStringLiteral("无法写入本地媒体文件，请检查下载位置");
const QString kDone = QStringLiteral("处理完成");
const QString kCancelled = QStringLiteral("已取消");
const QString kUnfinished = QStringLiteral("处理未完成");
const QString kRemoveLabel = QStringLiteral("删除本地媒体");
const QString kMediaLease = QStringLiteral("media");
const QLatin1Char kSpecialKeySeparator('\0');

struct Record {
    QList<LocalMediaItem> items;
    QStringList skipped;
    QMap<QString, QString> showFolders;
    QMap<QString, qint64> specialNumbers;
};

[[noreturn]] void unreadable()
{
    throw FormatError(kUnreadable);
}

bool isSeparator(QChar c)
{
    return c == u'/' || c == u'\\';
}

// Parts of a relative path, split at either separator.
QStringList pathParts(const QString &path)
{
    QStringList parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i == path.size() || isSeparator(path.at(i))) {
            parts.append(path.mid(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// A root, a drive or a share: a record written on one platform and read on another is refused alike.
bool absolutePath(const QString &path)
{
    if (path.startsWith(u'/') || path.startsWith(u'\\'))
        return true;
    return path.size() >= 2 && path.at(1) == u':' && path.at(0).isLetter();
}

bool plainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(u':');
}

bool validShowFolder(const QString &folder)
{
    if (absolutePath(folder))
        return false;
    const QStringList parts = pathParts(folder);
    return parts.size() == 2 && parts.at(0) == QLatin1String("exports") && plainName(parts.at(1));
}

// The show folder as the conflict rule compares it.
QString folderKey(QString folder)
{
    folder.replace(u'\\', u'/');
    return folder;
}

// The parent of the parent of a relative file: the show folder of "exports/<show>/Season 01/<name>.mkv".
QString grandparent(const QString &file)
{
    qsizetype cut = file.size();
    for (int found = 0; found < 2; ++found) {
        do
            --cut;
        while (cut > 0 && !isSeparator(file.at(cut)));
        if (cut <= 0)
            return {};
    }
    return file.left(cut);
}

const Json &member(const Json &object, const char *key)
{
    const Json *value = json::find(object, key);
    if (value == nullptr)
        unreadable();
    return *value;
}

QString requiredText(const Json &object, const char *key)
{
    const Json &value = member(object, key);
    if (!value.is_string())
        unreadable();
    return json::toQString(value.get_ref<const std::string &>());
}

QString optionalText(const Json &object, const char *key)
{
    const Json *value = json::find(object, key);
    if (value == nullptr || value->is_null())
        return {};
    if (!value->is_string())
        unreadable();
    return json::toQString(value->get_ref<const std::string &>());
}

// A lenient integer that must not be a list or an object.
qint64 lenientInteger(const Json &object, const char *key)
{
    const Json *value = json::find(object, key);
    if (value == nullptr || value->is_null())
        return 0;
    if (value->is_structured())
        unreadable();
    return json::intValue(*value);
}

Record readRecord(QByteArrayView text)
{
    const Json document = json::parse(std::string_view(text.data(), size_t(text.size())), kUnreadable);
    if (!document.is_object())
        unreadable();
    Record record;

    const Json *items = json::find(document, "items");
    if (items == nullptr || !items->is_array())
        unreadable();
    record.items.reserve(qsizetype(items->size()));
    QSet<QString> ids;
    ids.reserve(qsizetype(items->size()));
    for (const Json &element : *items) {
        record.items.append(LocalMediaItem::fromJson(element));
        const QString &id = record.items.constLast().id;
        if (ids.contains(id))
            throw AppFailure(kDuplicate);
        ids.insert(id);
    }

    if (const Json *skipped = json::find(document, "skipped"); skipped != nullptr && !skipped->is_null()) {
        if (!skipped->is_array())
            unreadable();
        for (const Json &id : *skipped) {
            if (!id.is_string())
                unreadable();
            record.skipped.append(json::toQString(id.get_ref<const std::string &>()));
        }
    }

    if (const Json *folders = json::find(document, "showFolders"); folders != nullptr && !folders->is_null()) {
        if (!folders->is_object())
            throw AppFailure(kBadShowFolder);
        for (const auto &[drama, folder] : folders->items()) {
            if (!folder.is_string())
                throw AppFailure(kBadShowFolder);
            const QString text = json::toQString(folder.get_ref<const std::string &>());
            if (!validShowFolder(text))
                throw AppFailure(kBadShowFolder);
            record.showFolders.insert(json::toQString(drama), text);
        }
    }

    if (const Json *numbers = json::find(document, "specialNumbers"); numbers != nullptr && !numbers->is_null()) {
        if (!numbers->is_object())
            throw AppFailure(kBadSpecialNumber);
        for (const auto &[key, value] : numbers->items()) {
            const qint64 number = json::intValue(value);
            if (number < 1 || number > MediaLibrary::kMaxSpecialNumber)
                throw AppFailure(kBadSpecialNumber);
            record.specialNumbers.insert(json::toQString(key), number);
        }
    }

    for (const LocalMediaItem &item : std::as_const(record.items)) {
        if (item.merged())
            continue;
        const QString folder = grandparent(item.file);
        if (validShowFolder(folder) && !record.showFolders.contains(item.drama.id))
            record.showFolders.insert(item.drama.id, folder);
    }
    QMap<QString, QString> owners;
    for (auto it = record.showFolders.cbegin(); it != record.showFolders.cend(); ++it) {
        const QString key = folderKey(it.value());
        const auto owner = owners.constFind(key);
        if (owner != owners.cend() && *owner != it.key())
            throw AppFailure(kSharedShowFolder);
        owners.insert(key, it.key());
    }

    const QString prefix = QStringLiteral("special-");
    for (const LocalMediaItem &item : std::as_const(record.items)) {
        if (!item.special() || item.specialNumber <= 0 || !item.id.startsWith(prefix))
            continue;
        const QString key = item.drama.id + kSpecialKeySeparator + item.id.mid(prefix.size());
        if (!record.specialNumbers.contains(key))
            record.specialNumbers.insert(key, item.specialNumber);
    }
    QSet<QString> used;
    for (auto it = record.specialNumbers.cbegin(); it != record.specialNumbers.cend(); ++it) {
        const QString drama = it.key().section(kSpecialKeySeparator, 0, 0);
        const QString key = drama + kSpecialKeySeparator + QString::number(it.value());
        if (used.contains(key))
            throw AppFailure(kRepeatedSpecialNumber);
        used.insert(key);
    }
    return record;
}

// Reads the record in `root`; no file is an empty record. Never writes, moves or deletes the file.
Record readRecordFile(const QString &root)
{
    QFile file(root + QLatin1Char('/') + MediaLibrary::kRecordName);
    if (!file.exists())
        return {};
    if (file.size() > MediaLibrary::kMaxRecordBytes)
        throw AppFailure(kTooLarge);
    if (!file.open(QIODevice::ReadOnly))
        throw AppFailure(kUnreadable);
    const QByteArray bytes = file.read(MediaLibrary::kMaxRecordBytes + 1);
    if (bytes.size() > MediaLibrary::kMaxRecordBytes)
        throw AppFailure(kTooLarge);
    return readRecord(bytes);
}

QByteArray encodeRecord(const Record &record)
{
    Json items = Json::array();
    items.get_ref<Json::array_t &>().reserve(std::size_t(record.items.size()));
    for (const LocalMediaItem &item : record.items)
        items.push_back(item.toJson());
    Json skipped = Json::array();
    for (const QString &id : record.skipped)
        skipped.push_back(json::toStd(id));
    Json folders = Json::object();
    for (auto it = record.showFolders.cbegin(); it != record.showFolders.cend(); ++it)
        folders.get_ref<Json::object_t &>().emplace_back(json::toStd(it.key()), json::toStd(it.value()));
    Json numbers = Json::object();
    for (auto it = record.specialNumbers.cbegin(); it != record.specialNumbers.cend(); ++it)
        numbers.get_ref<Json::object_t &>().emplace_back(json::toStd(it.key()), it.value());
    records::ObjectWriter writer(4);
    writer.add("items", std::move(items))
        .add("skipped", std::move(skipped))
        .add("showFolders", std::move(folders))
        .add("specialNumbers", std::move(numbers));
    return QByteArray::fromStdString(json::dump(writer.take()));
}

// Removes a folder with its contents; a link is removed, never what it points to.
void removeFolder(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        QFile::remove(path);
    else if (info.isDir())
        QDir(path).removeRecursively();
}

void removeStaleWorkspaces(const QString &root)
{
    const QStringList filters{MediaLibrary::kWorkspacePrefix + u'*'};
    const QFileInfoList entries = QDir(root).entryInfoList(filters, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot
                                                                         | QDir::System);
    for (const QFileInfo &entry : entries)
        removeFolder(entry.filePath());
}

void removeFile(const QString &path)
{
    if (QFileInfo(path).isFile() || QFileInfo(path).isSymLink())
        QFile::remove(path);
}

// What removing an item may delete: the merged file's own folder "library/<item id>", or an exported episode or
// special with its ".nfo" beside it. A record naming anything else loses its entry and nothing on disk.
struct Removal {
    QString folder;
    QStringList files;
};

Removal removalFor(const LocalMediaItem &item, const QString &root)
{
    Removal removal;
    if (absolutePath(item.file))
        return removal;
    const QStringList parts = pathParts(item.file);
    if (parts.contains(QLatin1String("..")))
        return removal;
    if (item.merged()) {
        if (parts.size() == 3 && parts.at(0) == QLatin1String("library") && parts.at(1) == item.id
            && plainName(item.id) && !parts.at(2).isEmpty())
            removal.folder = root + QStringLiteral("/library/") + item.id;
        return removal;
    }
    const bool season = parts.size() == 4 && (parts.at(2) == QLatin1String("Season 00")
                                              || parts.at(2) == QLatin1String("Season 01"));
    if (!season || parts.at(0) != QLatin1String("exports") || !plainName(parts.at(1)))
        return removal;
    const QString &name = parts.at(3);
    if (!name.endsWith(QLatin1String(".mkv")) || name.size() <= 4 || !plainName(name))
        return removal;
    const QString folder = root + u'/' + parts.mid(0, 3).join(u'/') + u'/';
    removal.files << folder + name << folder + name.chopped(4) + QStringLiteral(".nfo");
    return removal;
}

void carryOut(const Removal &removal)
{
    if (!removal.folder.isEmpty())
        removeFolder(removal.folder);
    for (const QString &file : removal.files)
        removeFile(file);
}

std::unique_ptr<MediaLibrary> s_attached;

} // namespace

LocalMediaItem LocalMediaItem::fromJson(const Json &object)
{
    if (!object.is_object())
        unreadable();
    const Json *file = json::find(object, "file");
    if (file == nullptr || !file->is_string())
        throw FormatError(kBadPath);
    LocalMediaItem item;
    item.file = json::toQString(file->get_ref<const std::string &>());
    if (absolutePath(item.file) || pathParts(item.file).contains(QLatin1String("..")))
        throw FormatError(kBadPath);
    item.id = requiredText(object, "id");
    const Json &drama = member(object, "drama");
    if (!drama.is_object())
        unreadable();
    item.drama = Drama::fromJson(drama);
    item.kind = requiredText(object, "kind");
    const Json &episodes = member(object, "episodes");
    if (!episodes.is_array())
        unreadable();
    item.episodes.reserve(qsizetype(episodes.size()));
    for (const Json &episode : episodes)
        item.episodes.append(json::intValue(episode));
    const Json &duration = member(object, "duration");
    if (!duration.is_number())
        unreadable();
    item.duration = duration.get<double>();
    item.bytes = lenientInteger(object, "bytes");
    item.videoTranscodes = lenientInteger(object, "videoTranscodes");
    item.audioTranscodes = lenientInteger(object, "audioTranscodes");
    item.specialNumber = lenientInteger(object, "specialNumber");
    const Json &created = member(object, "created");
    if (!created.is_string())
        unreadable();
    const std::optional<DateTime> time = DateTime::parse(created.get_ref<const std::string &>());
    if (!time)
        unreadable();
    item.created = time->toLocal();
    item.jobId = optionalText(object, "jobId");
    item.sourceVersion = optionalText(object, "sourceVersion");
    const Json *verified = json::find(object, "decodeVerified");
    item.decodeVerified = verified != nullptr && json::isTrue(*verified);
    return item;
}

Json LocalMediaItem::toJson() const
{
    Json numbers = Json::array();
    for (const qint64 episode : episodes)
        numbers.push_back(episode);
    records::ObjectWriter writer(14);
    writer.add("id", id)
        .add("drama", drama.toJson())
        .add("file", file)
        .add("kind", kind)
        .add("episodes", std::move(numbers))
        .add("duration", Json(duration))
        .add("bytes", Json(bytes))
        .add("created", Json(created.toLocal().toIsoString()))
        .add("videoTranscodes", Json(videoTranscodes))
        .add("audioTranscodes", Json(audioTranscodes))
        .add("jobId", jobId)
        .add("sourceVersion", sourceVersion)
        .add("decodeVerified", Json(decodeVerified))
        .add("specialNumber", Json(specialNumber));
    return writer.take();
}

QVariantList LocalMediaItem::episodeList() const
{
    QVariantList list;
    list.reserve(episodes.size());
    for (const qint64 episode : episodes)
        list.append(episode);
    return list;
}

MediaLibrary::MediaLibrary(AppRepository *repository, LocalStore *store, bool automaticWorker,
                           ExecutorFactory executorFactory)
    : m_repository(repository),
      m_store(store),
      m_automaticWorker(automaticWorker),
      m_executor(executorFactory ? executorFactory() : std::make_unique<FFmpegExecutor>()),
      m_autoExportAfter(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime),
      m_observedEpoch(store ? store->profileEpoch() : 0)
{
    if (store)
        m_storeConnection = connect(store, &LocalStore::changed, this, [this] { accessChanged(); });
}

MediaLibrary::~MediaLibrary()
{
    dispose();
    retire(std::move(m_worker));
}

MediaLibrary *MediaLibrary::attached()
{
    return s_attached.get();
}

MediaLibrary *MediaLibrary::attach(AppRepository *repository, LocalStore *store, RepositoryFactory workerRepository,
                                   ExecutorFactory executorFactory)
{
    disposeAttached();
    auto library = std::make_unique<MediaLibrary>(repository, store, false, executorFactory);
    std::unique_ptr<AppRepository> background = workerRepository ? workerRepository()
                                                                 : std::make_unique<NativeRepository>(true);
    auto worker = std::make_unique<MediaLibrary>(background.get(), store, true, executorFactory);
    worker->m_ownedRepository = std::move(background);
    library->m_worker = std::move(worker);
    library->m_ticker = std::make_unique<Ticker>();
    MediaLibrary *checking = library->m_worker.get();
    connect(library->m_ticker.get(), &Ticker::tick, library.get(), [checking] { fireAndForget(checking->maybeExport()); });
    library->m_ticker->start(kExportIntervalMs);
    s_attached = std::move(library);
    return s_attached.get();
}

void MediaLibrary::disposeAttached()
{
    retire(std::move(s_attached));
}

void MediaLibrary::retire(std::unique_ptr<MediaLibrary> library)
{
    if (!library)
        return;
    library->dispose();
    // A task or a check still running holds on to the library until it ends.
    if (library->m_busy || library->m_exporting)
        library.release()->m_retired = true;
}

void MediaLibrary::notify()
{
    if (!m_disposed)
        Q_EMIT changed();
}

void MediaLibrary::finishWork()
{
    if (m_retired && !m_busy && !m_exporting)
        deleteLater();
}

QList<LocalMediaItem> MediaLibrary::items() const
{
    if (!m_store || !m_store->canDownload())
        return {};
    QList<LocalMediaItem> shown;
    for (const LocalMediaItem &item : m_items) {
        if (m_store->allowsSource(item.drama.source))
            shown.append(item);
    }
    std::stable_sort(shown.begin(), shown.end(),
                     [](const LocalMediaItem &a, const LocalMediaItem &b) { return a.created > b.created; });
    return shown;
}

QCoro::Task<> MediaLibrary::reload(bool duringTask)
{
    if (m_busy && !duringTask)
        co_return;
    const QPointer<MediaLibrary> self(this);
    QCoro::Task<QString> asking = m_repository->downloadDirectory();
    const QString directory = co_await std::move(asking);
    if (!self)
        co_return;
    if (directory.isEmpty())
        throw AppFailure(kNoRoot);
    const QString root = QDir(directory).absolutePath();
    QFuture<Record> reading = QtConcurrent::run(&readRecordFile, root);
    Record record = co_await reading;
    if (!self || (m_busy && !duringTask))
        co_return;
    m_root = root;
    auto previous = std::make_shared<Record>(Record{std::exchange(m_items, std::move(record.items)),
                                                    std::exchange(m_skipped, std::move(record.skipped)),
                                                    std::exchange(m_showFolders, std::move(record.showFolders)),
                                                    std::exchange(m_specialNumbers, std::move(record.specialNumbers))});
    // Freeing a large record takes longer than a frame.
    if (previous->items.size() > 256)
        (void)QtConcurrent::run([previous]() mutable { previous.reset(); });
    notify();
}

QString MediaLibrary::fileFor(const LocalMediaItem &item) const
{
    if (!m_root)
        throw AppFailure(kNoRootYet);
    QString relative = item.file;
    relative.replace(u'\\', u'/');
    const QString base = QDir::cleanPath(*m_root);
    const QString inside = base.endsWith(u'/') ? base : base + u'/';
    const QString path = QDir::cleanPath(inside + relative);
    if (!path.startsWith(inside) || path.size() == inside.size())
        throw AppFailure(kBadPath);
    return path;
}

bool MediaLibrary::taskRefused(const QSet<QString> &sources) const
{
    if (!m_store || !m_store->canDownload())
        return true;
    return std::any_of(sources.cbegin(), sources.cend(),
                       [this](const QString &source) { return !m_store->allowsSource(source); });
}

void MediaLibrary::check() const
{
    if (m_disposed || m_cancelRequested || taskRefused(m_taskSources)
        || (m_taskEpoch && *m_taskEpoch != m_store->profileEpoch()))
        throw AppFailure(kStopped);
}

QCoro::Task<> MediaLibrary::task(QString label, TaskBody body, QSet<QString> sources, QString workspace)
{
    if (m_busy)
        throw AppFailure(kTaskRunning);
    if (taskRefused(sources))
        throw AppFailure(kNoRight);
    m_taskEpoch = m_store->profileEpoch();
    m_taskSources = std::move(sources);
    m_busy = true;
    m_status = std::move(label);
    m_error.clear();
    m_progress = 0;
    m_cancelRequested = false;
    notify();

    // The library is never freed while busy (see retire), so `this` holds across every wait below.
    AppRepository *repository = m_repository;
    bool leased = false;
    QString temporary;
    std::exception_ptr failure;
    try {
        co_await ensureBackgroundService();
        QCoro::Task<qint64> starting = repository->workLease(kMediaLease, QStringLiteral("start"));
        (void)co_await std::move(starting);
        leased = true;
        QCoro::Task<> reloading = reload(true);
        co_await std::move(reloading);
        const QString root = *m_root;
        QFuture<void> clearing = QtConcurrent::run(&removeStaleWorkspaces, root);
        co_await clearing;
        QString folder;
        if (workspace.isEmpty()) {
            QTemporaryDir made(root + u'/' + kWorkspacePrefix + QStringLiteral("XXXXXX"));
            if (!made.isValid())
                throw AppFailure(kNotWritten);
            made.setAutoRemove(false);
            folder = temporary = made.path();
        } else {
            static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9_-]{1,100}$"));
            if (!pattern.match(workspace).hasMatch())
                throw AppFailure(kBadWorkspace);
            folder = root + QStringLiteral("/.merge-work/") + workspace;
            if (!QDir().mkpath(folder))
                throw AppFailure(kNotWritten);
        }
        check();
        QCoro::Task<> running = body(folder);
        co_await std::move(running);
        m_progress = 1;
        m_status = kDone;
    } catch (...) {
        failure = std::current_exception();
        m_error = failureText(failure, kUnfinished);
        m_status = m_cancelRequested ? kCancelled : kUnfinished;
    }
    if (!temporary.isEmpty()) {
        QFuture<void> removing = QtConcurrent::run(&removeFolder, temporary);
        co_await removing;
    }
    if (leased) {
        try {
            QCoro::Task<qint64> ending = repository->workLease(kMediaLease, QStringLiteral("end"));
            (void)co_await std::move(ending);
        } catch (...) {
        }
    }
    m_busy = false;
    m_taskEpoch.reset();
    m_taskSources.clear();
    notify();
    finishWork();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<MediaProbe> MediaLibrary::prepare(DownloadJob job, QString output, double base, double span)
{
    check();
    QCoro::Task<std::optional<PlaybackPlan>> asking = m_repository->localPlayback(job.drama, job.episode);
    const std::optional<PlaybackPlan> plan = co_await std::move(asking);
    check();
    const QString number = QString::number(job.episode.number);
    if (!plan || !plan->local)
        throw AppFailure(QStringLiteral("第 ") + number + QStringLiteral(" 集尚未完整下载"));
    m_status = QStringLiteral("读取第 ") + number + QStringLiteral(" 集");
    notify();

    QStringList arguments;
    if (!plan->decryptionKey.isEmpty())
        arguments << QStringLiteral("-decryption_key") << plan->decryptionKey;
    if (QFileInfo(plan->url).suffix().toLower() == QLatin1String("m3u8"))
        arguments << QStringLiteral("-allowed_extensions") << QStringLiteral("ALL") << QStringLiteral("-extension_picky")
                  << QStringLiteral("0");
    arguments << QStringLiteral("-i") << plan->url << QStringLiteral("-map") << QStringLiteral("0:v:0")
              << QStringLiteral("-map") << QStringLiteral("0:a:0?") << QStringLiteral("-c") << QStringLiteral("copy")
              << QStringLiteral("-map_metadata") << QStringLiteral("-1") << QStringLiteral("-avoid_negative_ts")
              << QStringLiteral("make_zero") << output;
    std::exception_ptr failure;
    try {
        QCoro::Task<> remux = m_executor->run(arguments);
        co_await std::move(remux);
    } catch (...) {
        failure = std::current_exception();
    }
    // A run cut short because the task is to stop says so in the guard's words.
    check();
    if (failure)
        std::rethrow_exception(failure);
    QCoro::Task<MediaProbe> probing = m_executor->probe(output);
    const MediaProbe probe = co_await std::move(probing);
    check();
    verifyMediaDuration(probe, 0);
    m_progress = base + span;
    notify();
    co_return probe;
}

QCoro::Task<> MediaLibrary::save()
{
    if (!m_root)
        throw AppFailure(kNoRootYet);
    const QString path = *m_root + u'/' + kRecordName;
    const Record record{m_items, m_skipped, m_showFolders, m_specialNumbers};
    QFuture<QByteArray> encoding = QtConcurrent::run(&encodeRecord, record);
    const QByteArray text = co_await encoding;
    if (text.size() > kMaxRecordBytes)
        throw AppFailure(kFull);
    QCoro::Task<> writing = writeText(path, text);
    co_await std::move(writing);
}

QCoro::Task<> MediaLibrary::writeText(QString file, QByteArray text)
{
    const auto write = [file, text] {
        return QDir().mkpath(QFileInfo(file).absolutePath()) && WholeFile::write(file, text);
    };
    QFuture<bool> writing = QtConcurrent::run(write);
    const bool written = co_await writing;
    if (!written)
        throw AppFailure(kNotWritten);
}

QCoro::Task<> MediaLibrary::remove(LocalMediaItem item)
{
    const QString id = item.id;
    TaskBody body = [this, id](QString) { return removeBody(id); };
    QSet<QString> sources{item.drama.source};
    QCoro::Task<> removing = task(kRemoveLabel, std::move(body), std::move(sources));
    co_await std::move(removing);
}

QCoro::Task<> MediaLibrary::removeBody(QString id)
{
    const auto found = std::find_if(m_items.cbegin(), m_items.cend(),
                                    [&id](const LocalMediaItem &item) { return item.id == id; });
    if (found == m_items.cend())
        co_return;
    const LocalMediaItem item = *found;
    const Removal removal = removalFor(item, QDir::cleanPath(*m_root));
    // The record goes first: a record that cannot be saved keeps naming files that are all still there.
    const QList<LocalMediaItem> items = m_items;
    const QStringList skipped = m_skipped;
    if (!item.merged() && !item.jobId.isEmpty() && !m_skipped.contains(item.jobId))
        m_skipped.append(item.jobId);
    m_items.removeIf([&id](const LocalMediaItem &each) { return each.id == id; });
    std::exception_ptr failure;
    try {
        co_await save();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        m_items = items;
        m_skipped = skipped;
        std::rethrow_exception(failure);
    }
    QFuture<void> deleting = QtConcurrent::run(&carryOut, removal);
    co_await deleting;
}

QCoro::Task<> MediaLibrary::maybeExport()
{
    if (m_disposed || m_exporting || m_busy || Clock::instance().now() < m_autoExportAfter)
        co_return;
    m_exporting = true;
    try {
        co_await exportCheck();
    } catch (...) {
        m_autoExportAfter = Clock::instance().now().addMSecs(kExportBackoffMs);
        m_error = failureText(std::current_exception(), kUnfinished);
    }
    m_exporting = false;
    notify();
    finishWork();
}

QCoro::Task<> MediaLibrary::exportCheck()
{
    QPointer<LocalStore> store = m_store;
    if (m_automaticWorker && store) {
        // Settings changed by another store over the same preferences apply.
        QCoro::Task<> reading = store->reload();
        co_await std::move(reading);
    }
    if (!store || !store->autoExport())
        co_return;
    QCoro::Task<QList<DownloadJob>> listing = m_repository->downloads();
    const QList<DownloadJob> jobs = co_await std::move(listing);
    if (std::none_of(jobs.cbegin(), jobs.cend(), [](const DownloadJob &job) { return job.completed(); }))
        co_return;
    co_await reload();
}

void MediaLibrary::accessChanged()
{
    if (!m_store)
        return;
    const qint64 epoch = m_store->profileEpoch();
    if (epoch == m_observedEpoch && m_store->canDownload())
        return;
    m_observedEpoch = epoch;
    if (m_busy)
        fireAndForget(cancel());
}

QCoro::Task<> MediaLibrary::cancel()
{
    m_cancelRequested = true;
    QCoro::Task<> own = m_executor->cancel();
    std::optional<QCoro::Task<>> worker;
    if (m_worker)
        worker.emplace(m_worker->cancel());
    co_await std::move(own);
    if (worker)
        co_await std::move(*worker);
}

void MediaLibrary::dispose()
{
    if (m_disposed)
        return;
    m_cancelRequested = true;
    if (m_ticker)
        m_ticker->stop();
    disconnect(m_storeConnection);
    if (m_worker)
        m_worker->dispose();
    fireAndForget(m_executor->cancel());
    m_disposed = true;
}
