// The media library's two heavy steps next to their floors, measured in the same run: a reload of a record at the
// 16 MiB bound against a bare parse of its bytes, with the longest UI-thread slice the reload causes; and the remux of
// a 60 s demo episode (plan, ffmpeg, probe) against the same ffmpeg run started by hand.
#include "common/rounds.h"
#include "common/spin.h"
#include "common/store_records.h"
#include "core/date_time.h"
#include "core/json.h"
#include "core/native_repository.h"
#include "media/media_library.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/fake_repository.h"
#include "support/memory_preferences.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

namespace {

constexpr int kRecordRounds = 9;
constexpr int kRemuxRounds = 5;

// Export items of one drama per ten episodes, as exports fill a library, until the record nears 16 MiB.
QByteArray largeRecord()
{
    // The starting 64 leaves room for the object around the items, which is written only once at
    // the end.
    Json items = Json::array();
    std::size_t size = 64;
    // Ten values of `n` in a row share a drama and count its episodes 1 to 10: `n` = 23 gives
    // drama 2, file number "004", id "export-j23" and jobId "j23". No id repeats, because `n`
    // never does.
    for (int n = 0; size < std::size_t(MediaLibrary::kMaxRecordBytes) - 4096; ++n) {
        const Json drama = bench::drama(n / 10);
        char number[8];
        std::snprintf(number, sizeof number, "%03d", n % 10 + 1);
        const std::string folder = "exports/" + drama["title"].get<std::string>();
        const std::string job = std::to_string(n);
        Json item{{"id", std::string("export-j").append(job)},
                  {"drama", drama},
                  {"file", folder + "/Season 01/S01E" + number + ".mkv"},
                  {"kind", "export"},
                  {"episodes", Json::array({n % 10 + 1})},
                  {"duration", 92.48},
                  {"bytes", 18234567 + n},
                  {"created", "2026-01-02T08:00:00.000"},
                  {"videoTranscodes", 0},
                  {"audioTranscodes", 0},
                  {"jobId", std::string("j").append(job)},
                  {"sourceVersion", "1760000000000-18234567-720"},
                  {"decodeVerified", false},
                  {"specialNumber", 0}};
        // The extra byte stands for the comma between two items. The size is summed item by item,
        // so the growing array is not encoded again on each turn.
        size += json::dump(item).size() + 1;
        // The item that would reach the bound is counted but dropped, so this break ends the loop
        // and the summed size of the kept items stays under the limit less 4096 bytes.
        if (size >= std::size_t(MediaLibrary::kMaxRecordBytes) - 4096)
            break;
        items.push_back(std::move(item));
    }
    return QByteArray::fromStdString(json::dump(Json{{"items", std::move(items)}}));
}

// Writes one large record to a temporary folder, then times a plain read and parse of that file
// and the library's reload in the same rounds. The folder is declared first and so is removed
// last, after the library that was pointed at it.
void benchReload()
{
    QTemporaryDir root;
    const QByteArray text = largeRecord();
    QFile file(root.path() + QStringLiteral("/media-library.json"));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        std::exit(1);
    // Closing flushes what QFile still buffers, so the rounds find the whole record on disk.
    file.close();

    LocalStore store(test::administratorRecord(Json::object({{"forceLogin", false}})));
    FakeRepository repository;
    repository.directory = root.path();
    MediaLibrary library(&repository, &store);
    bench::SliceMeter slicer;
    std::vector<double> slices;
    std::vector<bench::Operation> operations{
        {QStringLiteral("bare json::parse of the record's bytes"),
         [&] {
             // The file is opened and read inside the timed step, so this floor includes the disk
             // read as well as the parse.
             QFile read(file.fileName());
             (void)read.open(QIODevice::ReadOnly);
             const QByteArray bytes = read.readAll();
             const Json parsed = json::parse(std::string_view(bytes.constData(), std::size_t(bytes.size())), {});
             if (!parsed.is_object())
                 std::exit(1);
         }},
        {QStringLiteral("MediaLibrary::reload"),
         [&] {
             // The meter runs only around the awaited reload, so each run adds one slice and the
             // parse above adds none.
             slicer.start();
             test::wait(library.reload());
             slices.push_back(slicer.stopMs());
         }},
    };
    bench::runRounds(operations, kRecordRounds);
    // The item count is asked of the library after the last reload, so it tells what was loaded
    // and not what was generated.
    std::printf("Record of %.1f MiB, %lld items; best and median ms of %d rounds:\n", double(text.size()) / 1048576.0,
                static_cast<long long>(library.recordItems().size()), kRecordRounds);
    bench::printRounds(operations, 1);
    std::printf("longest UI-thread slice of a reload: median %.2f ms, worst %.2f ms\n", bench::median(slices),
                *std::max_element(slices.begin(), slices.end()));
}

// Drops the probe result, so that the caller waits on a task without a value. The job and the path
// are taken by value and so live in the coroutine's frame until the preparation ends; the library
// is only pointed to and must outlive it.
QCoro::Task<> prepareInto(MediaLibrary *library, DownloadJob job, QString output)
{
    QCoro::Task<MediaProbe> preparing = library->prepare(std::move(job), std::move(output), 0, 1);
    (void)co_await std::move(preparing);
}

void benchRemux()
{
    // Must come before the removal below: test mode moves Qt's standard locations to separate test
    // folders, and without it the recursive removal would hit the real application data.
    QStandardPaths::setTestModeEnabled(true);
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    DemoCoreControl::reset(60);
    NativeRepository repository;
    test::wait(repository.initialize());
    LocalStore store(test::administratorRecord(Json::object({{"forceLogin", false}})));
    repository.setStore(&store);
    const CatalogPage page = test::wait(repository.catalog(QStringLiteral("hongguo")));
    // Exit codes tell the failures apart: 1 for the record, 2 for demo media that did not become
    // ready, 3 for a failed ffmpeg or ffprobe run.
    if (!DemoCoreControl::waitForMedia(600000))
        std::exit(2);
    QTemporaryDir outputs;
    MediaLibrary library(&repository, &store);

    struct Kind {
        int drama;
        int quality;
        const char *name;
    };
    // The first number is an index into the catalogue page, which must therefore hold at least
    // seven dramas.
    for (const Kind kind : {Kind{2, 720, "MP4"}, Kind{0, 720, "AES-128 HLS"}, Kind{6, 480, "HLS"}}) {
        const DramaDetail detail = test::wait(repository.detail(page.items.at(kind.drama)));
        const QList<Episode> episodes{detail.episodes.at(0)};
        (void)test::wait(repository.enqueueDownloads(detail, episodes, kind.quality));
        std::optional<DownloadJob> job;
        // Asks for the download list again until the first episode of this drama is completed. The
        // match is by drama id, so the downloads of the earlier kinds in the same list are passed
        // over.
        bench::spinUntil([&] {
            for (const DownloadJob &each : test::wait(repository.downloads()))
                if (each.drama.id == detail.drama.id && each.episode.number == 1 && each.completed())
                    job = each;
            return job.has_value();
        }, "a download");
        const std::optional<PlaybackPlan> plan = test::wait(repository.localPlayback(job->drama, job->episode));
        QStringList bare = FFmpegExecutor::fixedArguments();
        // ffmpeg applies options to the next file named, so the key and the playlist options have
        // to stand before `-i`.
        if (!plan->decryptionKey.isEmpty())
            bare << QStringLiteral("-decryption_key") << plan->decryptionKey;
        if (plan->url.endsWith(QLatin1String(".m3u8")))
            bare << QStringLiteral("-allowed_extensions") << QStringLiteral("ALL") << QStringLiteral("-extension_picky")
                 << QStringLiteral("0");
        // The question mark makes the audio stream optional, so an episode without sound still
        // passes, while a missing video stream fails the run. The output path must stay the last
        // argument, because the ffprobe step takes it from `bare.last()`.
        bare << QStringLiteral("-i") << plan->url << QStringLiteral("-map") << QStringLiteral("0:v:0")
             << QStringLiteral("-map") << QStringLiteral("0:a:0?") << QStringLiteral("-c") << QStringLiteral("copy")
             << QStringLiteral("-map_metadata") << QStringLiteral("-1") << QStringLiteral("-avoid_negative_ts")
             << QStringLiteral("make_zero") << outputs.path() + QStringLiteral("/bare.mkv");
        std::vector<bench::Operation> operations{
            {QStringLiteral("bare ffmpeg remux"),
             [&] {
                 QProcess ffmpeg;
                 ffmpeg.start(QStringLiteral("ffmpeg"), bare);
                 // `waitForFinished` also returns false when ffmpeg cannot be started or runs past
                 // 120 seconds, so neither case is counted as a timing.
                 if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0)
                     std::exit(3);
             }},
            {QStringLiteral("bare ffmpeg remux, then bare ffprobe of its output"),
             [&] {
                 // `prepare` probes its output too, so this pair is its closer floor; the gap
                 // between this step and the one above is the cost of ffprobe.
                 QProcess ffmpeg;
                 ffmpeg.start(QStringLiteral("ffmpeg"), bare);
                 if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0)
                     std::exit(3);
                 QProcess ffprobe;
                 ffprobe.start(QStringLiteral("ffprobe"), FFmpegExecutor::probeArguments(bare.last()));
                 if (!ffprobe.waitForFinished(120000) || ffprobe.exitCode() != 0)
                     std::exit(3);
             }},
            {QStringLiteral("MediaLibrary::prepare (plan, remux, probe)"),
             [&] { test::wait(prepareInto(&library, *job, outputs.path() + QStringLiteral("/prepared.mkv"))); }},
        };
        bench::runRounds(operations, kRemuxRounds);
        std::printf("%s episode of 60 s; best and median ms of %d rounds:\n", kind.name, kRemuxRounds);
        bench::printRounds(operations, 1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // As the application starts.
    DateTime::holdLocalZone();
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    // "reload" or "remux" runs one part alone, for a profiler.
    if (arguments.size() < 2 || arguments.at(1) == QLatin1String("reload"))
        benchReload();
    // Without an argument both parts run, the reload first; any other word runs neither and still
    // returns 0.
    if (arguments.size() < 2 || arguments.at(1) == QLatin1String("remux"))
        benchRemux();
    return 0;
}
