#include "media/media_library.h"

#include "core/clock.h"
#include "core/completion.h"
#include "core/failures.h"
#include "store/local_store.h"
#include "support/drama_builder.h"
#include "support/fake_repository.h"
#include "support/memory_preferences.h"
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The text a stopped task must report, whichever way it was stopped. The tests compare it in full,
// so a change of wording in the library has to be made here too.
const QString kStopped = QStringLiteral("本地媒体处理已停止，原分集和恢复记录保留");
// What a held run fails with on cancel. It differs from kStopped on purpose: a task that reported
// this text would be passing on the executor's failure instead of its own stop.
const QString kFfmpegCancelled = QStringLiteral("已取消本地媒体处理");

// What the holding executor was asked and what it answers.
struct Runs {
    // One entry for each run, in call order, recorded before the run is held or finished, so a run
    // that later fails is counted as well.
    QList<QStringList> arguments;
    // The runs still waiting. The entry and the copy the run awaits share one state, so ending the
    // entry ends the run.
    QList<Completion<void>> pending;
    bool hold = false;
    int cancels = 0;
    // The answer to each probe unless a test replaces it: four seconds, one video stream and no
    // audio stream. The duration is text, as ffprobe writes it, and has to come back as the number
    // 4.0.
    MediaProbe probe{Json{{"format", {{"duration", "4.000000"}}},
                          {"streams", Json::array({Json{{"codec_type", "video"}, {"codec_name", "h264"}}})}}};
};

// Takes the completion by value, so the coroutine frame keeps its own copy while it waits, after
// the local one in run() has gone.
QCoro::Task<> awaitRun(Completion<void> done)
{
    co_await done;
}

// An executor whose runs finish at once, or wait until the test lets them go; cancel ends them as ffmpeg's
// cancelled run does.
class HoldingExecutor final : public FFmpegExecutor
{
public:
    explicit HoldingExecutor(std::shared_ptr<Runs> runs) : m_runs(std::move(runs)) {}

    QCoro::Task<> run(QStringList arguments, double, Progress) override
    {
        m_runs->arguments << arguments;
        Completion<void> done;
        // Without hold the completion is resolved before it is awaited, so the run never waits for
        // the test.
        if (m_runs->hold)
            m_runs->pending << done;
        else
            done.resolve();
        return awaitRun(done);
    }

    // Copies: co_return of a member would move it out.
    QCoro::Task<MediaProbe> probe(QString) override { co_return MediaProbe(m_runs->probe); }

    QCoro::Task<> cancel() override
    {
        ++m_runs->cancels;
        // The list is emptied before any run fails. Code resumed by a failure may then start a new
        // run without changing the list being walked, and a second cancel finds nothing left to
        // fail.
        const QList<Completion<void>> pending = std::exchange(m_runs->pending, {});
        for (Completion<void> run : pending)
            run.fail(AppFailure(kFfmpegCancelled));
        co_return;
    }

private:
    std::shared_ptr<Runs> m_runs;
};

// The fake with a download list the worker reads: scripted jobs, a failure, or a reply held by the test.
class LibraryRepository final : public FakeRepository
{
public:
    // What downloads() answers when it is neither held nor told to fail.
    QList<DownloadJob> jobs;
    std::optional<QString> downloadsFailure;
    bool holdDownloads = false;
    // Replies not yet given, oldest first. Clearing holdDownloads affects later calls only; a
    // reply in this list still has to be resolved by the test.
    QList<Completion<QList<DownloadJob>>> heldDownloads;
    // Counts calls as they arrive, so a held or a failing call is included.
    int downloadCalls = 0;

    QCoro::Task<QList<DownloadJob>> downloads() override
    {
        ++downloadCalls;
        // Holding is tested before the failure, so when both are set the call waits and the
        // failure text is not used.
        if (holdDownloads) {
            Completion<QList<DownloadJob>> reply;
            heldDownloads << reply;
            co_return co_await reply;
        }
        if (downloadsFailure)
            throw AppFailure(*downloadsFailure);
        // Answers with a copy, so the scripted list is still there for the next call.
        co_return QList<DownloadJob>(jobs);
    }
};

// The administrator "default" with a PIN no test knows, "kid" (active) and "teen" who may download, "guest" who
// may not.
std::shared_ptr<MemoryPreferences> fourUsers()
{
    // Four profiles go into one list; "kid" is made the active one below, so a test acts as "kid"
    // until it switches.
    Json list = Json::array();
    list.push_back(test::profileJson(QStringLiteral("default"), QStringLiteral("管理员"), true));
    list.push_back(test::profileJson(QStringLiteral("kid"), QStringLiteral("孩子"), false));
    list.push_back(test::profileJson(QStringLiteral("teen"), QStringLiteral("少年"), false));
    Json guest = test::profileJson(QStringLiteral("guest"), QStringLiteral("访客"), false);
    // The one right that differs. The helper has no argument for it, so it is overwritten before
    // the profile joins the list.
    guest["download"] = false;
    list.push_back(guest);
    // The profile list is stored as JSON text inside the record, not as a nested array, hence the
    // dump.
    return test::storedRecord(Json::object({{"profiles", json::dump(list)}, {"forceLogin", false},
                                            {"activeProfile", "kid"}}));
}

// Builds one complete record entry. The defaults describe an ordinary episode of drama "a" without
// a job, so a test names only the fields it is about; "file" and "created" are taken as given,
// which lets the reader rows pass bad ones.
Json itemJson(const QString &id, const QString &kind, const QString &file, const QString &drama = QStringLiteral("a"),
              const QString &source = QStringLiteral("hongguo"), const char *created = "2026-01-02T08:00:00.000",
              const QString &jobId = {}, qint64 specialNumber = 0)
{
    return Json{{"id", json::toStd(id)},
                {"drama", makeDrama(drama, QStringLiteral("短剧 ") + drama, source).toJson()},
                {"file", json::toStd(file)},
                {"kind", json::toStd(kind)},
                {"episodes", Json::array({1})},
                {"duration", 4.0},
                {"bytes", 1000},
                {"created", created},
                {"videoTranscodes", 0},
                {"audioTranscodes", 0},
                {"jobId", json::toStd(jobId)},
                {"sourceVersion", "1-1000-720"},
                {"decodeVerified", false},
                {"specialNumber", specialNumber}};
}

// Puts the items into a record and adds further top-level keys such as "skipped" or
// "specialNumbers". A key in `extra` replaces one of the same name, "items" included.
Json recordJson(Json items, Json extra = Json::object())
{
    Json record{{"items", std::move(items)}};
    for (auto &[key, value] : extra.items())
        record[key] = value;
    return record;
}

// A file that is missing or can't be opened gives empty bytes, the same as an empty file. Where
// the difference matters, a test has to ask for the file's existence as well.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first and replaces what the file held. Callers wrap it in QVERIFY, so
// a layout that could not be written ends the test there.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Lists files only, hidden ones included, as paths relative to the folder and sorted, so two
// layouts can be compared whatever order the file system gives. An empty folder leaves no trace in
// the result.
QStringList filesUnder(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(folder).relativeFilePath(it.next()));
    found.sort();
    return found;
}

// A finished download of episode 1 of drama "a". The tests for prepare() register their plans
// under "a#1", the key that belongs to this job.
DownloadJob completedJob(const QString &id)
{
    DownloadJob job;
    job.id = id;
    job.drama = makeDrama(QStringLiteral("a"));
    job.episode.number = 1;
    job.state = QStringLiteral("completed");
    return job;
}

// A library over the fake repository, a store of three users and the holding executor, in a download root of
// its own.
struct Fixture {
    // Member order matters here: `root` reads `directory`, and `library` takes pointers to
    // `repository` and `store` and a factory over `runs`. Being declared last, the library is also
    // destroyed first, while the things it points to still exist.
    QTemporaryDir directory;
    QString root = directory.path();
    std::shared_ptr<MemoryPreferences> preferences;
    LocalStore store;
    LibraryRepository repository;
    std::shared_ptr<Runs> runs = std::make_shared<Runs>();
    MediaLibrary library{&repository, &store, false, executorFactory(runs)};

    explicit Fixture(std::shared_ptr<MemoryPreferences> record = fourUsers())
        : preferences(std::move(record)), store(preferences)
    {
        // Makes the repository report the temporary folder as the download directory; reload()
        // looks for the record there.
        repository.directory = root;
    }

    // The factory holds the shared pointer by value, so each executor it makes reports to the same
    // Runs, and Runs outlives whichever executor the library drops.
    static MediaLibrary::ExecutorFactory executorFactory(std::shared_ptr<Runs> runs)
    {
        return [runs] { return std::make_unique<HoldingExecutor>(runs); };
    }

    QString record() const { return root + QStringLiteral("/media-library.json"); }
    bool writeRecord(const Json &record) const { return writeAll(this->record(), QByteArray::fromStdString(json::dump(record))); }
};

// A body that waits until the test lets it go, then asks the guard.
struct HeldBody {
    // Resolve it before the task starts and the body passes straight through; leave it open and
    // the body stays parked with its workspace in place.
    Completion<void> gate;
    QString workspace;
    bool ran = false;
};

// The body notes that it ran and where, waits, and only then calls check(). A stop requested
// during the wait therefore surfaces as the exception check() throws, and without a stop the body
// ends normally.
QCoro::Task<> heldBody(MediaLibrary *library, std::shared_ptr<HeldBody> held, QString workspace)
{
    held->ran = true;
    held->workspace = workspace;
    co_await held->gate;
    library->check();
}

// The returned lambda is not a coroutine itself. It hands its captures to heldBody() as
// parameters, which live in the coroutine frame, so the body doesn't depend on the lambda still
// existing after its first suspension.
MediaLibrary::TaskBody holding(MediaLibrary *library, std::shared_ptr<HeldBody> held)
{
    return [library, held](QString workspace) { return heldBody(library, held, std::move(workspace)); };
}

// Starts a task nobody awaits yet; its failure text lands in `*failure` ("" on success) once it ends.
QCoro::Task<> runTask(QCoro::Task<> task, std::shared_ptr<std::optional<QString>> failure)
{
    try {
        co_await std::move(task);
        failure->emplace();
    } catch (...) {
        // Every exception is turned into text here, because no caller awaits this coroutine and
        // could receive it.
        failure->emplace(failureText(std::current_exception()));
    }
}

// Lets a task run on without an awaiting caller. The result has three states: no value while the
// task runs, an empty string after success, the failure text otherwise. Both sides share ownership
// of the slot, so it remains valid even if the test returns early.
std::shared_ptr<std::optional<QString>> start(QCoro::Task<> task)
{
    auto failure = std::make_shared<std::optional<QString>>();
    (void)runTask(std::move(task), failure);
    return failure;
}

} // namespace

// The slots are grouped by subject: reading and saving the record, the life of a task, the ffmpeg
// step, workspaces, removal, the visible list and the background worker. Slots ending in _data
// supply the rows of the slot with the same name.
class TestMediaLibrary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this after each row, also when a failed check has left the slot early, so the
    // clock that worker() installs on its stack does not remain in use for the next test.
    void cleanup() { Clock::setInstance(nullptr); }

    // The record reader as the reload runs it: what reads, what fails with which text, and that a failure changes
    // nothing in memory or on disk.
    void reader_data()
    {
        QTest::addColumn<QByteArray>("record"); // empty: no file
        QTest::addColumn<QString>("directory"); // "root": the fixture's root
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("expected"); // what was read, as `describe` gives it

        const auto text = [](const Json &record) { return QByteArray::fromStdString(json::dump(record)); };
        // A valid entry, reused by the rows where something other than the item is wrong.
        const Json episode = itemJson(QStringLiteral("export-j1"), QStringLiteral("export"),
                                      QStringLiteral("exports/Show A/Season 01/S01E001.mkv"));
        const QString root = QStringLiteral("root");
        QTest::newRow("no file") << QByteArray() << root << "" << "items=0 folders= numbers=";
        // The record has no "showFolders" key. The folder is derived from the export's own path:
        // "exports/Show A/Season 01/S01E001.mkv" gives "exports/Show A" for drama "a".
        QTest::newRow("show folder rebuilt from an export") << text(recordJson(Json::array({episode}))) << root << ""
                                                            << "items=1 folders=a:exports/Show A numbers=";
        QTest::newRow("absolute path")
            << text(recordJson(Json::array({itemJson("export-j1", "export", "/etc/passwd")}))) << root << "媒体路径无效" << "";
        // A Windows drive path is expected to fail on each platform the test runs on, not only
        // where it would be absolute.
        QTest::newRow("drive path")
            << text(recordJson(Json::array({itemJson("export-j1", "export", "C:\\x.mkv")}))) << root << "媒体路径无效" << "";
        QTest::newRow("a .. part")
            << text(recordJson(Json::array({itemJson("export-j1", "export", "exports/../../x.mkv")}))) << root
            << "媒体路径无效" << "";
        // Backslashes count as separators, so this path has the parts "exports", ".." and "x.mkv"
        // and fails like the row before it.
        QTest::newRow("a .. part after a backslash")
            << text(recordJson(Json::array({itemJson("export-j1", "export", "exports\\..\\x.mkv")}))) << root
            << "媒体路径无效" << "";
        // A special number's key is the drama id, U+0000 and the merged item's id: 1 + 1 + 9 = 11
        // bytes. The explicit length is needed because a plain C string would end at the zero byte
        // and leave just "a". The text "7" is accepted and read as the number 7.
        QTest::newRow("special number as text")
            << text(recordJson(Json::array(), Json{{"specialNumbers", {{std::string("a\0merged-m1", 11), "7"}}}})) << root
            << "" << "items=0 folders= numbers=a|merged-m1:7";
        // This row and the next lie on either side of the accepted range: 0 is too small and
        // 100,001 too large. One such entry makes the whole record fail; it is not merely skipped.
        QTest::newRow("special number 0")
            << text(recordJson(Json::array(), Json{{"specialNumbers", {{std::string("a\0merged-m1", 11), 0}}}})) << root
            << "特别篇编号无效，原文件已保留" << "";
        QTest::newRow("special number 100,001")
            << text(recordJson(Json::array(), Json{{"specialNumbers", {{std::string("a\0merged-m1", 11), 100001}}}}))
            << root << "特别篇编号无效，原文件已保留" << "";
        QTest::newRow("duplicate ids") << text(recordJson(Json::array({episode, episode}))) << root
                                       << "本地媒体记录重复，原文件已保留" << "";
        // Drama "b" claims "exports/Show A" in the record, while the folder rebuilt from the
        // export gives the same one to drama "a". The conflict shows only after both sources are
        // merged.
        QTest::newRow("a show folder shared by two dramas")
            << text(recordJson(Json::array({episode}), Json{{"showFolders", {{"b", "exports/Show A"}}}})) << root
            << "不同剧集的导出目录冲突，原文件已保留" << "";
        // A show folder has exactly two parts. This one has three, because it names the season
        // folder below the show.
        QTest::newRow("a show folder that is not exports/<name>")
            << text(recordJson(Json::array(), Json{{"showFolders", {{"b", "exports/Show A/Season 01"}}}})) << root
            << "导出目录记录无效，原文件已保留" << "";
        // The items differ from each other, with 3 and 4. The clash is between the first item's
        // own number 3 and the entry that gives 3 to "merged-m3" of the same drama, so numbers
        // from both places must be checked together.
        QTest::newRow("a special number twice")
            << text(recordJson(Json::array({itemJson("special-merged-m1", "special", "exports/Show A/Season 00/S00E003.mkv",
                                                     "a", "hongguo", "2026-01-02T08:00:00.000", "", 3),
                                            itemJson("special-merged-m2", "special", "exports/Show A/Season 00/S00E004.mkv",
                                                     "a", "hongguo", "2026-01-02T08:00:00.000", "", 4)}),
                               Json{{"specialNumbers", {{std::string("a\0merged-m3", 11), 3}}}}))
            << root << "特别篇编号重复，原文件已保留" << "";
        QTest::newRow("a time that does not parse")
            << text(recordJson(Json::array({itemJson("export-j1", "export", "exports/S/Season 01/x.mkv", "a", "hongguo", "soon")})))
            << root << "本地媒体记录无效，原文件已保留" << "";
        QTest::newRow("malformed") << QByteArray("{\"items\": [") << root << "本地媒体记录无效，原文件已保留" << "";
        // The record itself is good and lies in the fixture's root, but the repository answers
        // with an empty path. The failure must come from the location, and the file must stay as
        // it was.
        QTest::newRow("an empty directory") << text(recordJson(Json::array({episode}))) << QString() << "无法读取下载位置"
                                            << "";
        QByteArray large = text(recordJson(Json::array()));
        // JSON allows trailing spaces, so the padded text would still parse. Size alone can make
        // it fail: the padding equals the bound and the record in front of it pushes the file past
        // it.
        large.append(QByteArray(int(MediaLibrary::kMaxRecordBytes), ' '));
        QTest::newRow("a file past 16 MiB") << large << root << "本地媒体记录过大，原文件已保留" << "";
    }

    void reader()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, directory);
        QFETCH(QString, failure);
        QFETCH(QString, expected);
        Fixture f;
        // The rows are built before any fixture exists and can't know its temporary path, so they
        // use the word "root", which is replaced here.
        f.repository.directory = directory == QLatin1String("root") ? f.root : directory;
        if (!record.isEmpty())
            QVERIFY(writeAll(f.record(), record));
        // A save cut short leaves this behind; it is never read.
        QVERIFY(writeAll(f.record() + QStringLiteral(".writing"), "{\"items\": [{}"));
        // Connected before the reload, so the one signal of a successful reload, or a stray one
        // from a failed reload, is counted.
        QSignalSpy changes(&f.library, &MediaLibrary::changed);

        QCOMPARE(test::failureOf(f.library.reload()), failure);
        // A failed reload must leave no half-read state: no root, no items, no signal, and both
        // files on disk byte for byte as they were.
        if (!failure.isEmpty()) {
            QVERIFY(!f.library.root());
            QVERIFY(f.library.recordItems().isEmpty());
            QCOMPARE(changes.count(), 0);
            QCOMPARE(readAll(f.record()), record);
            QCOMPARE(readAll(f.record() + QStringLiteral(".writing")), QByteArray("{\"items\": [{}"));
            return;
        }
        QCOMPARE(f.library.root(), std::optional<QString>(f.root));
        QCOMPARE(changes.count(), 1);
        QStringList folders;
        for (auto it = f.library.showFolders().cbegin(); it != f.library.showFolders().cend(); ++it)
            folders << it.key() + u':' + it.value();
        QStringList numbers;
        for (auto it = f.library.specialNumbers().cbegin(); it != f.library.specialNumbers().cend(); ++it)
            numbers << QString(it.key()).replace(QChar(0), u'|') + u':' + QString::number(it.value());
        QCOMPARE(QStringLiteral("items=%1 folders=%2 numbers=%3")
                     .arg(f.library.recordItems().size())
                     .arg(folders.join(u','), numbers.join(u',')),
                 expected);
    }

    // Paths come only from a read root and never leave it; a key holding U+0000 and every item field survive a
    // save and a reload; the leftover of a cut save is replaced.
    void fileForAndRoundTrip()
    {
        Fixture f;
        LocalMediaItem outside;
        outside.file = QStringLiteral("x.mkv");
        // fileFor() is an ordinary call that throws, while failureOf() takes a task, so the call
        // is wrapped in a coroutine that carries the exception. The lambda captures nothing and
        // gets its values as parameters, since captures would vanish with the temporary lambda. No
        // reload has happened yet, so there is no root to resolve against.
        QCOMPARE(test::failureOf([](MediaLibrary *library, LocalMediaItem item) -> QCoro::Task<> {
                     (void)library->fileFor(item);
                     co_return;
                 }(&f.library, outside)),
                 QStringLiteral("媒体目录尚未就绪"));

        // Nearly all values here differ from the defaults of itemJson(), among them a creation
        // time with microseconds, so a field lost or shortened on the way to disk shows up in the
        // comparison below.
        Json special = itemJson("special-merged-m1", "special", "exports/Show A/Season 00/S00E002.mkv", "a", "hongguo",
                                "2026-01-03T09:30:00.123456", "", 2);
        special["episodes"] = Json::array({1, 2, 3});
        special["duration"] = 12.5;
        special["videoTranscodes"] = 2;
        special["audioTranscodes"] = 1;
        special["decodeVerified"] = true;
        // The export comes first because it is the one removed later. "merged-m2" has a number but
        // no item, which checks that such an entry is kept.
        const Json record = recordJson(
            Json::array({itemJson("export-j1", "export", "exports/Show A/Season 01/S01E001.mkv", "a", "hongguo",
                                  "2026-01-02T08:00:00.000", "j1"),
                         special}),
            Json{{"skipped", Json::array({"j0"})}, {"specialNumbers", {{std::string("a\0merged-m2", 11), 5}}}});
        QVERIFY(f.writeRecord(record));
        QVERIFY(writeAll(f.record() + QStringLiteral(".writing"), "partial"));
        test::wait(f.library.reload());
        QCOMPARE(f.library.fileFor(f.library.recordItems().at(0)), f.root + QStringLiteral("/exports/Show A/Season 01/S01E001.mkv"));
        QCOMPARE(test::failureOf([](MediaLibrary *library) -> QCoro::Task<> {
                     // One step into "a" and two steps up end above the root, so the path must be
                     // refused although it starts with an ordinary folder name.
                     LocalMediaItem escaping;
                     escaping.file = QStringLiteral("a/../../x.mkv");
                     (void)library->fileFor(escaping);
                     co_return;
                 }(&f.library)),
                 QStringLiteral("媒体路径无效"));
        // A copy, taken before the removal below changes the list it comes from.
        const LocalMediaItem kept = f.library.recordItems().at(1);

        // Removing the export is what makes the library save. It also moves job "j1" into the
        // skipped list, after the "j0" that was read.
        test::wait(f.library.remove(f.library.recordItems().at(0)));
        QVERIFY(!QFileInfo::exists(f.record() + QStringLiteral(".writing")));
        const QByteArray saved = readAll(f.record());
        QVERIFY(saved.contains("\"a\\u0000merged-m2\":5"));
        QVERIFY(saved.startsWith("{\"items\":[{\"id\":\"special-merged-m1\",\"drama\":{"));
        // Pins the order of the keys and the compact form as well as the values. The show folder
        // is present although the input record had none: it was rebuilt on reading and is now
        // stored.
        QVERIFY(saved.contains(",\"file\":\"exports/Show A/Season 00/S00E002.mkv\",\"kind\":\"special\",\"episodes\":[1,2,3],"
                               "\"duration\":12.5,\"bytes\":1000,\"created\":\"2026-01-03T09:30:00.123456\",\"videoTranscodes\":2,"
                               "\"audioTranscodes\":1,\"jobId\":\"\",\"sourceVersion\":\"1-1000-720\",\"decodeVerified\":true,"
                               "\"specialNumber\":2}],\"skipped\":[\"j0\",\"j1\"],\"showFolders\":{\"a\":\"exports/Show A\"},"
                               "\"specialNumbers\":{"));

        // A second library that shares nothing in memory with the first, so whatever it reports
        // has come from the file.
        MediaLibrary again(&f.repository, &f.store);
        test::wait(again.reload());
        QCOMPARE(again.recordItems(), QList<LocalMediaItem>{kept});
        QCOMPARE(again.skipped(), (QStringList{QStringLiteral("j0"), QStringLiteral("j1")}));
        QCOMPARE(again.specialNumbers().value(QStringLiteral("a") + QChar(0) + QStringLiteral("merged-m2")), 5);
        // The input record had no such entry. The number 2 comes from the special item itself,
        // whose id "special-merged-m1" belongs to the key's "merged-m1".
        QCOMPARE(again.specialNumbers().value(QStringLiteral("a") + QChar(0) + QStringLiteral("merged-m1")), 2);
    }

    // A record that reads but would pass 16 MiB once written in full is refused on save: nothing is written and
    // nothing deleted.
    void recordPastTheBoundOnceSaved()
    {
        Fixture f;
        // A small item and a hundred with long synopses, 1,000 bytes short of the bound; each grows by its missing
        // keys, more than removing the small one saves.
        Json items = Json::array();
        // Leaves out three keys that the reader tolerates but a save writes. Their names, colons
        // and commas alone take 43 bytes, so a hundred items grow by more than 4,000 bytes,
        // against the 1,000 that are free.
        Json slim = itemJson("export-j0", "export", "exports/Show A/Season 01/S01E001.mkv");
        slim.erase("jobId");
        slim.erase("sourceVersion");
        slim.erase("specialNumber");
        items.push_back(slim);
        const std::size_t count = 100;
        // The size each large item may take, its comma included. With a bound of 16,777,216 bytes
        // this is (16,777,216 - 2,000) / 100 = 167,752. The 2,000 bytes held back leave room for
        // the small item, the record's frame and the 1,000 bytes that stay free.
        const std::size_t share = std::size_t(MediaLibrary::kMaxRecordBytes - 2000) / count;
        for (std::size_t i = 0; i < count; ++i) {
            slim["id"] = "export-j" + std::to_string(i + 1);
            // The description is emptied first, so the dump on the next line measures the item
            // without it. The filler then brings the item to one byte below its share, and that
            // byte is the comma between two items.
            slim["drama"]["description"] = "";
            slim["drama"]["description"] = std::string(share - json::dump(slim).size() - 1, 'x');
            items.push_back(slim);
        }
        // Measures what is still missing up to 1,000 bytes below the bound and adds it to the last
        // description, one byte for each "x". The type is unsigned, so the text built so far must
        // not already exceed that target; the small item and the frame have to fit in the reserve
        // left by `share`.
        const std::size_t short_ = std::size_t(MediaLibrary::kMaxRecordBytes) - 1000 - json::dump(recordJson(items)).size();
        items.back()["drama"]["description"] = items.back()["drama"]["description"].get<std::string>() + std::string(short_, 'x');
        const QByteArray text = QByteArray::fromStdString(json::dump(recordJson(std::move(items))));
        QCOMPARE(text.size(), MediaLibrary::kMaxRecordBytes - 1000);
        QVERIFY(text.size() <= MediaLibrary::kMaxRecordBytes);
        QVERIFY(writeAll(f.record(), text));
        const QString episode = f.root + QStringLiteral("/exports/Show A/Season 01/S01E001.mkv");
        // The file the removal would delete. Its survival shows that the size is checked before
        // anything is removed from disk.
        QVERIFY(writeAll(episode, "video"));
        test::wait(f.library.reload());
        QCOMPARE(f.library.recordItems().size(), qsizetype(count + 1));

        QCOMPARE(test::failureOf(f.library.remove(f.library.recordItems().at(0))),
                 QStringLiteral("本地媒体记录已满，请先整理成品记录"));
        QCOMPARE(readAll(f.record()), text);
        QVERIFY(QFileInfo::exists(episode));
        // The failed removal must also leave the list in memory alone, or the library and the file
        // would disagree until the next reload.
        QCOMPARE(f.library.recordItems().size(), qsizetype(count + 1));
        QVERIFY(f.library.skipped().isEmpty());
    }

    // One task at a time: a second one is refused at once and leaves the first alone; the first holds the lease
    // from its start to its end.
    void secondTaskRefused()
    {
        Fixture f;
        auto held = std::make_shared<HeldBody>();
        const auto first = start(f.library.task(QStringLiteral("准备导出 Emby"), holding(&f.library, held), {QStringLiteral("hongguo")}));
        // The lease and the workspace come before the body, so the test waits for the body to
        // start and does not assume it has.
        QTRY_VERIFY(held->ran);
        QVERIFY(f.library.busy());

        auto other = std::make_shared<HeldBody>();
        QCOMPARE(test::failureOf(f.library.task(QStringLiteral("删除本地媒体"), holding(&f.library, other), {})),
                 QStringLiteral("已有本地媒体任务正在处理"));
        QVERIFY(!other->ran);
        // The refused call must not put its own title over the status of the task that is running.
        QCOMPARE(f.library.status(), QStringLiteral("准备导出 Emby"));
        QVERIFY(f.library.busy());

        held->gate.resolve();
        QTRY_VERIFY(first->has_value());
        QCOMPARE(**first, QString());
        QCOMPARE(f.library.status(), QStringLiteral("处理完成"));
        QCOMPARE(f.library.progress(), 1.0);
        QVERIFY(!f.library.busy());
        // Exactly one start and one end: the refused task neither asked for a lease nor ended the
        // one the first task holds.
        QCOMPARE(f.repository.leaseCalls, (QList<FakeRepository::LeaseCall>{{"media", "start"}, {"media", "end"}}));
    }

    // Refusals before anything starts: no download right, a source the user may not use, a lease the core refuses
    // (its text, "处理未完成", no end request), a workspace id of the wrong form (after the lease, which is ended).
    void refusals_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("refusal"); // the core's answer to "start"
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("leases");
        const QStringList none;
        const QStringList both{QStringLiteral("start"), QStringLiteral("end")};
        // A missing right is found before the task changes any state, so status stays empty and no
        // lease is requested.
        QTest::newRow("no download right") << "guest" << "hongguo" << "" << "" << "当前用户没有媒体处理权限" << "" << none;
        QTest::newRow("a source not allowed") << "kid" << "huangguoai" << "" << "" << "当前用户没有媒体处理权限" << "" << none;
        // A lease that was never granted must not be ended, so "start" is the only command
        // expected.
        QTest::newRow("lease refused") << "kid" << "hongguo" << "已有本地任务正在运行" << "" << "已有本地任务正在运行"
                                       << "处理未完成" << QStringList{QStringLiteral("start")};
        QTest::newRow("workspace with a slash") << "kid" << "hongguo" << "" << "job/../x" << "合并任务编号无效"
                                                << "处理未完成" << both;
        // Each character is valid, so the length alone is what gets this id refused.
        QTest::newRow("workspace of 101 characters") << "kid" << "hongguo" << "" << QString(101, u'a')
                                                     << "合并任务编号无效" << "处理未完成" << both;
    }

    void refusals()
    {
        QFETCH(QString, profile);
        QFETCH(QString, source);
        QFETCH(QString, refusal);
        QFETCH(QString, workspace);
        QFETCH(QString, failure);
        QFETCH(QString, status);
        QFETCH(QStringList, leases);
        Fixture f;
        // "kid" is active from the beginning; the other rows switch first.
        if (profile != QLatin1String("kid"))
            test::wait(f.store.switchProfile(profile, QString()));
        if (!refusal.isEmpty())
            f.repository.leaseRefusal = refusal;
        auto held = std::make_shared<HeldBody>();
        // Opened in advance, so if a refusal were missing, the body would run to its end and fail
        // the check on `ran` instead of hanging the test.
        held->gate.resolve();
        QCOMPARE(test::failureOf(f.library.task(QStringLiteral("准备导出 Emby"), holding(&f.library, held), {source}, workspace)),
                 failure);
        QVERIFY(!held->ran);
        QCOMPARE(f.library.status(), status);
        // A refusal before the task started leaves both status and error empty; a later one sets
        // both.
        QCOMPARE(f.library.error(), status.isEmpty() ? QString() : failure);
        QVERIFY(!f.library.busy());
        QStringList commands;
        for (const FakeRepository::LeaseCall &call : f.repository.leaseCalls)
            commands << call.command;
        QCOMPARE(commands, leases);
        QCOMPARE(filesUnder(f.root), QStringList());
        // filesUnder() doesn't see empty folders. This second listing does, so a workspace created
        // and left behind empty would be noticed.
        QCOMPARE(QDir(f.root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // A task told to stop mid-way (a profile switch, a lost right, cancel, dispose) fails at its next step with
    // the guard's text, removes its workspace and ends its lease.
    void stoppedMidTask_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("profile switch") << "switch";
        QTest::newRow("switch to a user without download right") << "guest";
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("dispose") << "dispose";
    }

    void stoppedMidTask()
    {
        QFETCH(QString, action);
        Fixture f;
        auto held = std::make_shared<HeldBody>();
        const auto result = start(f.library.task(QStringLiteral("准备导出 Emby"), holding(&f.library, held), {QStringLiteral("hongguo")}));
        QTRY_VERIFY(held->ran);
        QVERIFY(QFileInfo(held->workspace).isDir());
        QVERIFY(QFileInfo(held->workspace).fileName().startsWith(QLatin1String(".media-work-")));
        QCOMPARE(QFileInfo(held->workspace).absolutePath(), f.root);
        // Puts a file into the workspace, so its removal has to cope with a folder that isn't
        // empty.
        QVERIFY(writeAll(held->workspace + QStringLiteral("/part.mkv"), "x"));

        // "teen" may download just as "kid" may, so this row shows that the switch itself stops
        // the task. The "guest" row adds the loss of the right.
        if (action == QLatin1String("switch"))
            test::wait(f.store.switchProfile(QStringLiteral("teen"), QString()));
        else if (action == QLatin1String("guest"))
            test::wait(f.store.switchProfile(QStringLiteral("guest"), QString()));
        else if (action == QLatin1String("cancel"))
            test::wait(f.library.cancel());
        else
            f.library.dispose();
        // The stop is already on record while the body is still parked. The body learns of it only
        // when the gate opens and it calls check().
        QVERIFY(f.library.cancelRequested());
        held->gate.resolve();
        QTRY_VERIFY(result->has_value());
        QCOMPARE(**result, kStopped);
        QCOMPARE(f.library.error(), kStopped);
        QCOMPARE(f.library.status(), QStringLiteral("已取消"));
        QVERIFY(!f.library.busy());
        // The task's epoch must be gone once the task has ended, by failure as well as by success.
        QVERIFY(!f.library.taskEpoch());
        QVERIFY(!QFileInfo::exists(held->workspace));
        QCOMPARE(f.repository.leaseCalls.last(), (FakeRepository::LeaseCall{"media", "end"}));
    }

    // The remux's arguments: a key only when the plan has one, the playlist options only for a ".m3u8" url; then
    // the stream copy into the output; the probe checked, the step's texts and progress.
    void remuxArguments_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("leading");
        const QStringList playlist{QStringLiteral("-allowed_extensions"), QStringLiteral("ALL"),
                                   QStringLiteral("-extension_picky"), QStringLiteral("0")};
        QTest::newRow("playlist") << "/d/a/1/index.m3u8" << "" << playlist;
        // The suffix is compared without regard to case, so this url gets the same options as the
        // one above.
        QTest::newRow("playlist in capitals") << "/d/a/1/INDEX.M3U8" << "" << playlist;
        // The key stands in front of "-i" because ffmpeg applies an option to the next file named
        // after it, here the input.
        QTest::newRow("encrypted file") << "/d/a/1/video.mp4" << "00112233445566778899aabbccddeeff"
                                        << QStringList{QStringLiteral("-decryption_key"), QStringLiteral("00112233445566778899aabbccddeeff")};
        QTest::newRow("plain file") << "/d/a/1/video.mp4" << "" << QStringList();
    }

    void remuxArguments()
    {
        QFETCH(QString, url);
        QFETCH(QString, key);
        QFETCH(QStringList, leading);
        Fixture f;
        PlaybackPlan plan = PlaybackPlan::localFile(url);
        plan.decryptionKey = key;
        // Registered under drama "a", episode 1, the episode of the job that is prepared below.
        f.repository.localPlans.insert(QStringLiteral("a#1"), plan);
        QStringList statuses;
        // The signal can arrive several times with the same status, for example on progress, so
        // only changes of text are collected.
        connect(&f.library, &MediaLibrary::changed, &f.library, [&] {
            if (statuses.isEmpty() || statuses.last() != f.library.status())
                statuses << f.library.status();
        });
        auto probe = std::make_shared<MediaProbe>();
        const QString output = QStringLiteral("/out/S01E001.mkv");
        // The outer lambda only forwards. The inner one is the coroutine; it captures nothing and
        // receives its values as parameters, so nothing it uses is lost when it suspends.
        MediaLibrary::TaskBody body = [&f, probe, output](QString) -> QCoro::Task<> {
            return [](MediaLibrary *library, std::shared_ptr<MediaProbe> probe, QString output) -> QCoro::Task<> {
                QCoro::Task<MediaProbe> preparing = library->prepare(completedJob(QStringLiteral("j1")), output, 0.25, 0.5);
                *probe = co_await std::move(preparing);
                // The last two arguments are a start and a span: 0.25 + 0.5 = 0.75 when the step
                // is done. CO_COMPARE is used because QCOMPARE leaves with a plain return, which a
                // coroutine may not contain.
                CO_COMPARE(library->progress(), 0.75);
            }(&f.library, probe, output);
        };
        test::wait(f.library.task(QStringLiteral("准备导出 Emby"), body, {QStringLiteral("hongguo")}));
        QCOMPARE(f.runs->arguments.size(), 1);
        // The question mark in "0:a:0?" makes the audio stream optional, so an episode without
        // sound still passes, while a missing video stream makes ffmpeg fail. The output comes
        // last, as ffmpeg expects.
        const QStringList expected = leading + QStringList{QStringLiteral("-i"), url, QStringLiteral("-map"), QStringLiteral("0:v:0"),
                                       QStringLiteral("-map"), QStringLiteral("0:a:0?"), QStringLiteral("-c"),
                                       QStringLiteral("copy"), QStringLiteral("-map_metadata"), QStringLiteral("-1"),
                                       QStringLiteral("-avoid_negative_ts"), QStringLiteral("make_zero"), output};
        QCOMPARE(f.runs->arguments.first(), expected);
        QCOMPARE(probe->duration(), 4.0);
        // The list is complete and in order: the task's title, the single step with its episode
        // number, then the closing text.
        QCOMPARE(statuses, (QStringList{QStringLiteral("准备导出 Emby"), QStringLiteral("读取第 1 集"), QStringLiteral("处理完成")}));
    }

    // An episode without a local file, or with a plan that is not local, is not downloaded; a probe without
    // video fails the step.
    void prepareRefusals_data()
    {
        QTest::addColumn<int>("plan"); // 0 none, 1 online, 2 local without video
        QTest::addColumn<QString>("failure");
        QTest::newRow("no plan") << 0 << "第 1 集尚未完整下载";
        QTest::newRow("online plan") << 1 << "第 1 集尚未完整下载";
        QTest::newRow("no video") << 2 << "生成的视频时长或视频轨不完整，原分集已保留。";
    }

    void prepareRefusals()
    {
        QFETCH(int, plan);
        QFETCH(QString, failure);
        Fixture f;
        // Row 0 registers nothing, so the repository has no local plan for the episode at all.
        if (plan == 1) {
            PlaybackPlan online;
            online.url = QStringLiteral("http://127.0.0.1/a.m3u8");
            f.repository.localPlans.insert(QStringLiteral("a#1"), online);
        } else if (plan == 2) {
            f.repository.localPlans.insert(QStringLiteral("a#1"), PlaybackPlan::localFile(QStringLiteral("/d/v.mp4")));
            // The duration is good and only the stream list is empty, so the missing video track
            // alone has to fail the step.
            f.runs->probe = MediaProbe(Json{{"format", {{"duration", "4.0"}}}, {"streams", Json::array()}});
        }
        MediaLibrary::TaskBody body = [&f](QString workspace) -> QCoro::Task<> {
            return [](MediaLibrary *library, QString output) -> QCoro::Task<> {
                QCoro::Task<MediaProbe> preparing = library->prepare(completedJob(QStringLiteral("j1")), output, 0, 1);
                (void)co_await std::move(preparing);
            }(&f.library, workspace + QStringLiteral("/e.mkv"));
        };
        QCOMPARE(test::failureOf(f.library.task(QStringLiteral("准备导出 Emby"), body, {QStringLiteral("hongguo")})), failure);
        // Without a local plan ffmpeg is not started. The row without video does start it once,
        // since the probe looks at the finished output.
        QCOMPARE(f.runs->arguments.size(), plan == 2 ? 1 : 0);
        QCOMPARE(f.library.status(), QStringLiteral("处理未完成"));
    }

    // cancel during a remux ends the ffmpeg run at once; the task ends as "已取消".
    void cancelMidRemux()
    {
        Fixture f;
        // Keeps the run open, so cancel meets the task in the middle of ffmpeg's work.
        f.runs->hold = true;
        f.repository.localPlans.insert(QStringLiteral("a#1"), PlaybackPlan::localFile(QStringLiteral("/d/v.mp4")));
        MediaLibrary::TaskBody body = [&f](QString workspace) -> QCoro::Task<> {
            return [](MediaLibrary *library, QString output) -> QCoro::Task<> {
                QCoro::Task<MediaProbe> preparing = library->prepare(completedJob(QStringLiteral("j1")), output, 0, 1);
                (void)co_await std::move(preparing);
            }(&f.library, workspace + QStringLiteral("/e.mkv"));
        };
        const auto result = start(f.library.task(QStringLiteral("准备导出 Emby"), body, {QStringLiteral("hongguo")}));
        // Waits until the run has really reached the executor; a cancel before that would test the
        // guard between steps instead.
        QTRY_COMPARE(f.runs->pending.size(), 1);
        QCOMPARE(f.library.status(), QStringLiteral("读取第 1 集"));
        test::wait(f.library.cancel());
        QCOMPARE(f.runs->cancels, 1);
        QTRY_VERIFY(result->has_value());
        QCOMPARE(f.library.status(), QStringLiteral("已取消"));
        // The run itself failed with kFfmpegCancelled, yet the task reports the stop, because a
        // cancel was requested.
        QCOMPARE(**result, kStopped);
        QCOMPARE(f.repository.leaseCalls.last(), (FakeRepository::LeaseCall{"media", "end"}));
    }

    // Workspaces: the ones tasks left behind go at the start of the next task (a link to one is removed, never
    // what it points to); a merge job's workspace is its own folder and stays.
    void workspaces()
    {
        Fixture f;
        QTemporaryDir elsewhere;
        QVERIFY(writeAll(f.root + QStringLiteral("/.media-work-old/part.mkv"), "x"));
        QVERIFY(writeAll(elsewhere.path() + QStringLiteral("/keep.mkv"), "x"));
        // The link's name has the prefix of a leftover workspace, so the cleanup will pick it up;
        // following it would delete keep.mkv.
        QVERIFY(QFile::link(elsewhere.path(), f.root + QStringLiteral("/.media-work-link")));
        QVERIFY(writeAll(f.root + QStringLiteral("/.merge-work/other/checkpoint.json"), "{}"));

        auto held = std::make_shared<HeldBody>();
        held->gate.resolve();
        // The last argument names the merge job and sends the work to ".merge-work/<id>" instead
        // of a fresh ".media-work-" folder. The id uses a letter case mix, a digit, an underscore
        // and a hyphen, all of which are accepted.
        test::wait(f.library.task(QStringLiteral("恢复合并进度"), holding(&f.library, held), {}, QStringLiteral("job_1-A")));
        QCOMPARE(held->workspace, f.root + QStringLiteral("/.merge-work/job_1-A"));
        // The task has ended by now, so the folder has outlived it, unlike an ordinary workspace.
        QVERIFY(QFileInfo(held->workspace).isDir());
        QVERIFY(!QFileInfo::exists(f.root + QStringLiteral("/.media-work-old")));
        // Asks about the link itself. exists() would follow it and say nothing certain about
        // whether the link is gone.
        QVERIFY(!QFileInfo(f.root + QStringLiteral("/.media-work-link")).isSymLink());
        QVERIFY(QFileInfo::exists(elsewhere.path() + QStringLiteral("/keep.mkv")));
        QVERIFY(QFileInfo::exists(f.root + QStringLiteral("/.merge-work/other/checkpoint.json")));
    }

    // Removal deletes only what the item owns: a merged item's own folder under "library", an episode or special
    // in its season folder with its ".nfo"; any other path drops the entry and keeps every file. An export's job
    // joins "skipped".
    void removal_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("jobId");
        QTest::addColumn<QStringList>("deleted");
        QTest::addColumn<QStringList>("skipped");
        const QStringList none;
        QTest::newRow("export") << "export" << "export-j1" << "exports/Show A/Season 01/S01E001.mkv" << "j1"
                                << QStringList{"exports/Show A/Season 01/S01E001.mkv", "exports/Show A/Season 01/S01E001.nfo"}
                                << QStringList{"j1"};
        // The stored path uses backslashes, while the files are expected to go under their normal
        // names. There is no job id, so nothing joins the skipped list.
        QTest::newRow("special with backslashes") << "special" << "special-merged-m1" << "exports\\Show A\\Season 00\\S00E001.mkv" << ""
                                                  << QStringList{"exports/Show A/Season 00/S00E001.mkv", "exports/Show A/Season 00/S00E001.nfo"}
                                                  << none;
        QTest::newRow("merged") << "merged" << "merged-m1" << "library/merged-m1/full.mkv" << ""
                                << QStringList{"library/merged-m1/full.mkv"} << none;
        QTest::newRow("merged file in the root") << "merged" << "merged-m1" << "x.mkv" << "" << none << none;
        QTest::newRow("merged file in a season folder") << "merged" << "merged-m1" << "exports/Show A/Season 01/S01E002.mkv"
                                                        << "" << none << none;
        // The path has the right shape but belongs to "merged-m2", so the folder name must be
        // compared with the item's own id.
        QTest::newRow("merged file in another item's folder") << "merged" << "merged-m1" << "library/merged-m2/full.mkv"
                                                              << "" << none << none;
        // With the id "." the path does match "library/<id>/full.mkv", but it leads to "library"
        // itself. Deleting that folder would take each merged item with it.
        QTest::newRow("merged file under library/.") << "merged" << "." << "library/./full.mkv" << "" << none << none;
        // The file stays because it is no episode, but the job is still added to the skipped list:
        // that depends on the entry, not on whether a file was deleted.
        QTest::newRow("export naming the merge queue") << "export" << "export-j2" << "merge-queue.json" << "j2" << none
                                                       << QStringList{"j2"};
        QTest::newRow("export naming a download") << "export" << "export-j3" << "a/1/video.mp4" << "j3" << none
                                                  << QStringList{"j3"};
        QTest::newRow("export beside the season folders") << "export" << "export-j4" << "exports/Show A/S01E001.mkv"
                                                          << "" << none << none;
        QTest::newRow("export that is not .mkv") << "special" << "special-x" << "exports/Show A/Season 00/poster.jpg"
                                                 << "" << none << none;
        // The file looks like an episode in a season folder, but only "Season 01" and "Season 00"
        // lead to a deletion in these rows.
        QTest::newRow("export in Season 02") << "export" << "export-j5" << "exports/Show A/Season 02/S02E001.mkv"
                                             << "" << none << none;
    }

    void removal()
    {
        QFETCH(QString, kind);
        QFETCH(QString, id);
        QFETCH(QString, file);
        QFETCH(QString, jobId);
        QFETCH(QStringList, deleted);
        QFETCH(QStringList, skipped);
        Fixture f;
        // Holds the target of each row together with its neighbours: show artwork, a second
        // episode, another merged item, downloads and a merge checkpoint. Anything deleted beyond
        // the row's list shows up as a difference.
        const QStringList layout{
            "a/1/video.mp4", "merge-queue.json", "x.mkv", "exports/Show A/tvshow.nfo", "exports/Show A/poster.jpg",
            "exports/Show A/S01E001.mkv", "exports/Show A/Season 01/S01E001.mkv", "exports/Show A/Season 01/S01E001.nfo",
            "exports/Show A/Season 01/S01E002.mkv", "exports/Show A/Season 01/S01E002.nfo",
            "exports/Show A/Season 00/S00E001.mkv", "exports/Show A/Season 00/S00E001.nfo", "exports/Show A/Season 00/poster.jpg",
            "exports/Show A/Season 02/S02E001.mkv", "library/merged-m1/full.mkv", "library/merged-m2/full.mkv",
            "library/full.mkv", ".merge-work/m1/checkpoint.json"};
        for (const QString &name : layout)
            QVERIFY(writeAll(f.root + u'/' + name, name.toUtf8()));
        // An unrelated entry placed first, so the item under test is at index 1 and something must
        // remain after the removal.
        const Json other = itemJson("export-j9", "export", "exports/Show A/Season 01/S01E002.mkv", "a", "hongguo",
                                    "2026-01-02T08:00:00.000", "j9");
        QVERIFY(f.writeRecord(recordJson(Json::array({other, itemJson(id, kind, file, "a", "hongguo",
                                                                      "2026-01-02T08:00:00.000", jobId)}),
                                         Json{{"specialNumbers", {{std::string("a\0merged-m1", 11), 1}}}})));
        test::wait(f.library.reload());
        const LocalMediaItem item = f.library.recordItems().at(1);

        test::wait(f.library.remove(item));
        QStringList expected = layout;
        for (const QString &name : deleted)
            expected.removeAll(name);
        // The record was written by the test and saved again by the removal, so it is part of the
        // expected files. The list is sorted because filesUnder() returns a sorted one.
        expected << QStringLiteral("media-library.json");
        expected.sort();
        QCOMPARE(filesUnder(f.root), expected);
        QCOMPARE(f.library.skipped(), skipped);
        QCOMPARE(f.library.recordItems().size(), 1);
        QCOMPARE(f.library.recordItems().first().id, QStringLiteral("export-j9"));
        // The number of "merged-m1" stays assigned even in the row that removes its special, so
        // removal does not free a number.
        QCOMPARE(f.library.specialNumbers().size(), 1);
        QCOMPARE(f.library.showFolders().value(QStringLiteral("a")), QStringLiteral("exports/Show A"));

        // The same item again is gone: nothing happens, the record is not written.
        const QByteArray saved = readAll(f.record());
        test::wait(f.library.remove(item));
        QCOMPARE(readAll(f.record()), saved);
    }

    // The shown items: none without download right, none of a source the user may not see, newest first.
    void shownItems()
    {
        Fixture f;
        // The file order is neither ascending nor descending by time, and the newest entry belongs
        // to the source "kid" may not see. The right answer therefore needs both the filter and
        // the sorting.
        QVERIFY(f.writeRecord(recordJson(Json::array({
            itemJson("export-old", "export", "exports/A/Season 01/S01E001.mkv", "a", "hongguo", "2026-01-01T08:00:00.000"),
            itemJson("export-other", "export", "exports/B/Season 01/S01E001.mkv", "b", "huangguoai", "2026-01-05T08:00:00.000"),
            itemJson("merged-new", "merged", "library/merged-new/full.mkv", "a", "hongguo", "2026-01-03T08:00:00.000"),
        }))));
        test::wait(f.library.reload());
        QStringList ids;
        for (const LocalMediaItem &item : f.library.items())
            ids << item.id;
        QCOMPARE(ids, (QStringList{QStringLiteral("merged-new"), QStringLiteral("export-old")}));
        // The unfiltered list keeps all three, so hiding an item from a user doesn't drop it from
        // the record.
        QCOMPARE(f.library.recordItems().size(), 3);
        test::wait(f.store.switchProfile(QStringLiteral("guest"), QString()));
        QVERIFY(f.library.items().isEmpty());
    }

    // The attached library's worker checks every 8 s on the clock: the store re-read, the downloads read, the
    // record reloaded; none while a check or a task of its own runs; after a failure none for 120 s, its text in
    // the worker's error; a switch turned off through another store over the same preferences stops the next.
    void worker()
    {
        ManualClock clock;
        // Installed before any library exists, so the worker's timer is created on this clock and
        // not on the real one.
        Clock::setInstance(&clock);
        Fixture f(test::administratorRecord(Json::object({{"forceLogin", false}, {"autoExport", true}})));
        LibraryRepository *background = nullptr;
        // Set before attach(), because the factory below copies the list into the repository it
        // makes.
        f.repository.jobs = {completedJob(QStringLiteral("j1"))};
        MediaLibrary *library = MediaLibrary::attach(
            &f.repository, &f.store,
            [&background, &f] {
                auto made = std::make_unique<LibraryRepository>();
                made->directory = f.root;
                made->jobs = f.repository.jobs;
                background = made.get();
                return made;
            },
            Fixture::executorFactory(f.runs));
        MediaLibrary *worker = library->worker();
        // The attached library only owns the worker; the automatic role belongs to the worker
        // alone.
        QVERIFY(worker && worker->automaticWorker() && !library->automaticWorker());
        QCOMPARE(worker->repository(), background);
        QCOMPARE(worker->store(), &f.store);

        // One millisecond short of the period nothing may happen; the next one completes 8,000 and
        // starts the first check.
        clock.advance(7'999);
        QCOMPARE(background->downloadCalls, 0);
        clock.advance(1);
        QTRY_COMPARE(background->directoryCalls, 1);
        QCOMPARE(background->downloadCalls, 1);
        // The record is read on the pool; the root is kept once it is in.
        QTRY_COMPARE(worker->root(), std::optional<QString>(f.root));
        QVERIFY(!worker->exporting());
        // The check must go through the worker's own repository and leave the one used by the
        // foreground library alone.
        QCOMPARE(f.repository.downloadCalls, 0);

        // A check that has not ended keeps the next ones away.
        background->holdDownloads = true;
        // This check stays open at its downloads request, so the following tick must find it
        // running and do nothing: the count stays at 2.
        clock.advance(8'000);
        QTRY_COMPARE(background->downloadCalls, 2);
        QVERIFY(worker->exporting());
        clock.advance(8'000);
        QCOMPARE(background->downloadCalls, 2);
        background->holdDownloads = false;
        Completion<QList<DownloadJob>> reply = background->heldDownloads.takeFirst();
        reply.resolve(QList<DownloadJob>());
        QTRY_VERIFY(!worker->exporting());
        // The check that received an empty list ends without another request for the directory.
        QCOMPARE(background->directoryCalls, 1);

        // Nor does a task of the worker's own.
        auto held = std::make_shared<HeldBody>();
        const auto result = start(worker->task(QStringLiteral("准备导出 Emby"), holding(worker, held), {}));
        QTRY_VERIFY(held->ran);
        // A tick during the worker's own task is dropped and not made up for afterwards; the next
        // check comes with the next tick.
        clock.advance(8'000);
        QCOMPARE(background->downloadCalls, 2);
        held->gate.resolve();
        QTRY_VERIFY(result->has_value());

        background->downloadsFailure = QStringLiteral("下载列表读取失败");
        clock.advance(8'000);
        QTRY_COMPARE(worker->error(), QStringLiteral("下载列表读取失败"));
        QCOMPARE(background->downloadCalls, 3);
        // The pause is counted from the moment of the failure, which is the clock's present time,
        // since the clock stands still between advances.
        QCOMPARE(worker->autoExportAfter(), clock.now().addSecs(120));
        background->downloadsFailure.reset();
        // 112 s is 14 periods, all inside the pause, so the count stays at 3. The next 8 s bring
        // the total to exactly 120, and that tick is allowed to check again.
        clock.advance(112'000);
        QCOMPARE(background->downloadCalls, 3);
        clock.advance(8'000);
        QTRY_COMPARE(background->downloadCalls, 4);
        QTRY_VERIFY(!worker->exporting());

        // A separate store over the same preferences, so f.store still holds the old value in
        // memory until it reads them again.
        LocalStore elsewhere{f.preferences};
        test::wait(elsewhere.setAutoExport(false));
        const int reloads = f.preferences->reloads;
        clock.advance(8'000);
        // The higher reload count proves that the tick did start a check. It ended after
        // re-reading the switch, before asking for downloads, so the count below stays at 4.
        QTRY_VERIFY(f.preferences->reloads > reloads);
        QTRY_VERIFY(!worker->exporting());
        QVERIFY(!f.store.autoExport());
        QCOMPARE(background->downloadCalls, 4);

        // Done while the clock, the fixture and the repositories' owner still exist. The check on
        // pending timers shows that nothing is left on a clock that is about to be destroyed.
        MediaLibrary::disposeAttached();
        QVERIFY(!MediaLibrary::attached());
        QCOMPARE(clock.pendingTimers(), 0);
    }
};

// Starts a core application without a GUI, which supplies the event loop that the waiting checks
// and coroutines need. The .moc file has to be included below because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestMediaLibrary)
#include "tst_media_library.moc"
