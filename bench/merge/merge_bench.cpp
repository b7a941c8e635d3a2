// A whole merge of 10 and of 100 generated 60 s 720x1280 episodes (an all-copy plan), each stage timed, next to
// floors measured in the same run: the join against `cat` of the part bytes into one flushed file and against the
// bare ffmpeg concat of the same list; the full decode check against a bare null decode of the same file.
#include "core/async.h"
#include "media/media_library.h"
#include "store/local_store.h"
#include "support/fake_repository.h"
#include "support/media_fixture.h"
#include "support/memory_preferences.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include <unistd.h>

namespace {

// The clock starts on the first call and only runs forward, so a reading means nothing alone.
// Spans and benchMerge's own marks share it and can be subtracted from each other.
double nowMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return double(clock.nsecsElapsed()) / 1e6;
}

// When each ffmpeg run and probe started and ended, by the file it wrote or read.
struct Timeline {
    struct Span {
        // One of three forms: "decode", the bare name of the file a run wrote, or "probe " and the
        // name of the file read. benchMerge sorts the spans into stages by this text, so a change
        // here has to be made there too.
        QString what;
        double start = 0;
        double end = 0;
    };
    // A span is added when its run ends, so the order is by end time and not by start.
    std::vector<Span> spans;
};

// Stands in for the library's executor and passes each call on to the base class, noting the time
// around it. The timeline is shared because the library owns the executor while benchMerge reads
// the spans after the merge.
class TimingExecutor final : public FFmpegExecutor
{
public:
    explicit TimingExecutor(std::shared_ptr<Timeline> timeline) : m_timeline(std::move(timeline)) {}

    QCoro::Task<> run(QStringList arguments, double duration, Progress progress) override
    {
        // The last argument is taken as the output. A "-" there is a decode whose result is thrown
        // away. The label has to be read before the arguments are moved into the run.
        const QString what = arguments.constLast() == QLatin1String("-")
                                 ? QStringLiteral("decode")
                                 : QFileInfo(arguments.constLast()).fileName();
        const double start = nowMs();
        QCoro::Task<> running = FFmpegExecutor::run(std::move(arguments), duration, std::move(progress));
        // A run that throws leaves here at once, so only runs that succeeded get a span.
        co_await std::move(running);
        m_timeline->spans.push_back({what, start, nowMs()});
    }

    QCoro::Task<MediaProbe> probe(QString path) override
    {
        const QString what = QStringLiteral("probe ") + QFileInfo(path).fileName();
        const double start = nowMs();
        QCoro::Task<MediaProbe> probing = FFmpegExecutor::probe(std::move(path));
        MediaProbe probe = co_await std::move(probing);
        m_timeline->spans.push_back({what, start, nowMs()});
        co_return probe;
    }

private:
    std::shared_ptr<Timeline> m_timeline;
};

// Drops the merged item so that the task fits a body without a result. The job and workspace are
// taken by value because the coroutine's frame must hold them while it is suspended; the library
// is only borrowed and must outlive the task.
QCoro::Task<> mergeBody(MediaLibrary *library, MergeQueueJob job, QString workspace)
{
    QCoro::Task<LocalMediaItem> merging = library->mergeQueued(std::move(job), std::move(workspace));
    (void)co_await std::move(merging);
}

// Wall time of one ffmpeg run, process start included. A failed run ends the whole benchmark, so
// no figure comes from a broken floor.
double runMs(const QStringList &arguments)
{
    const double start = nowMs();
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The executor's own fixed arguments go first, so that a floor runs under the same general
    // switches as the app's runs.
    ffmpeg.start(QStringLiteral("ffmpeg"), FFmpegExecutor::fixedArguments() + arguments);
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", qPrintable(arguments.join(u' ')));
        std::exit(1);
    }
    return nowMs() - start;
}

// The part bytes one after another into one file, flushed to disk.
double catMs(const QStringList &parts, const QString &output)
{
    const double start = nowMs();
    QFile out(output);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::exit(1);
    // 1 MiB, left unfilled because each read writes the bytes before they are used.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (const QString &part : parts) {
        QFile in(part);
        if (!in.open(QIODevice::ReadOnly))
            std::exit(1);
        // Only the bytes just read are written. A part of 2.5 MiB goes through as 1, 1 and 0.5
        // MiB, and the next read gives 0 and ends the loop.
        for (qint64 got; (got = in.read(buffer.data(), buffer.size())) > 0;)
            out.write(buffer.constData(), got);
    }
    // Two steps are needed: flush hands QFile's own buffer to the system, and fsync then waits for
    // the disk. Without the first, fsync would miss bytes still held in the process.
    out.flush();
    ::fsync(out.handle());
    return nowMs() - start;
}

void dropFile(const QString &path)
{
    QFile::remove(path);
}

// One value per round under each name. Names are plain text, so a reader must spell them exactly
// as the add did: best gives 0 for a name it does not know, which would spoil the ratios.
struct Figures {
    std::map<QString, std::vector<double>> ms;
    void add(const QString &name, double value) { ms[name].push_back(value); }
    [[nodiscard]] double best(const QString &name) const
    {
        const auto found = ms.find(name);
        return found == ms.end() ? 0 : *std::min_element(found->second.begin(), found->second.end());
    }
};

// Every round gets its own directory, store, repository and library, so no part or record of an
// earlier round can be reused and shorten the merge.
void benchMerge(const QString &episode, int count, int rounds)
{
    Figures figures;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir directory;
        const QString root = directory.filePath(QStringLiteral("root"));
        QDir().mkpath(root);
        QDir().mkpath(directory.filePath(QStringLiteral("downloads")));
        LocalStore store(test::administratorRecord(Json::object({{"forceLogin", false}})));
        FakeRepository repository;
        repository.directory = root;
        auto timeline = std::make_shared<Timeline>();
        MediaLibrary library(&repository, &store, false, [timeline] { return std::make_unique<TimingExecutor>(timeline); });
        MergeQueueJob queue;
        queue.id = QStringLiteral("bench");
        queue.drama.id = QStringLiteral("hongguo:1");
        queue.drama.source = QStringLiteral("hongguo");
        for (int number = 1; number <= count; ++number) {
            // Each episode is a separate copy on disk, so the merge reads as many files as there
            // are episodes.
            const QString file = directory.filePath(QStringLiteral("downloads/E%1.mp4").arg(number));
            if (!QFile::copy(episode, file))
                std::exit(1);
            DownloadJob job;
            job.id = QStringLiteral("j%1").arg(number);
            job.drama = queue.drama;
            job.episode.number = number;
            job.state = QStringLiteral("completed");
            job.created = number;
            job.bytes = QFileInfo(file).size();
            repository.jobs << job;
            PlaybackPlan plan;
            plan.url = file;
            plan.local = true;
            // The key is the drama's id, a # and the episode number, such as hongguo:1#3 for the
            // third.
            repository.localPlans.insert(queue.drama.id + u'#' + QString::number(number), plan);
            queue.jobIds << job.id;
            queue.episodes << number;
            // The job has not changed since it was put into the repository, so this key describes
            // the same version the repository holds.
            queue.versions.insert(job.id, job.versionKey());
        }
        ::sync();

        MediaLibrary::TaskBody body = [&library, queue](QString folder) { return mergeBody(&library, queue, folder); };
        // Started only after the sync above, so that writing back the copied episodes does not
        // slow the timed merge.
        const double start = nowMs();
        const QString failure = test::failureOf(library.task(QStringLiteral("恢复合并进度"), body, {queue.drama.source}, queue.id));
        const double whole = nowMs() - start;
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "merge failed: %s\n", qPrintable(failure));
            std::exit(1);
        }
        // Remuxes, normalisations and probes are summed over their runs, so overlapping runs can
        // add up to more than the whole merge. The join and the decode keep their last run.
        double remux = 0, normalise = 0, probes = 0, join = 0, decode = 0, joinEnd = 0, decodeEnd = 0;
        for (const Timeline::Span &span : timeline->spans) {
            const double ms = span.end - span.start;
            if (span.what.startsWith(QLatin1String("original-")))
                remux += ms;
            else if (span.what.startsWith(QLatin1String("part-")))
                normalise += ms;
            else if (span.what == QLatin1String("full.mkv"))
                join = ms, joinEnd = span.end;
            else if (span.what == QLatin1String("decode"))
                decode = ms, decodeEnd = span.end;
            else
                probes += ms;
        }
        // The join stage runs until the joined file is flushed and probed: up to the probe that follows it.
        double joinStage = join;
        // joinEnd - join is the moment the join began. With a join from 1000 to 1400 ms and the
        // probe starting at 1650, ffmpeg took 400 ms but the stage took 650. Without such a probe
        // the bare run time stands.
        for (const Timeline::Span &span : timeline->spans)
            if (span.what == QLatin1String("probe full.mkv"))
                joinStage = span.start - (joinEnd - join);
        figures.add(QStringLiteral("whole merge"), whole);
        figures.add(QStringLiteral("remux runs"), remux);
        figures.add(QStringLiteral("normalise runs"), normalise);
        figures.add(QStringLiteral("probes"), probes);
        figures.add(QStringLiteral("join, flushed"), joinStage);
        figures.add(QStringLiteral("decode check"), decode);
        // start + whole is the moment the task ended. With a start of 500, a whole of 9000 and a
        // decode ending at 9400, 100 ms are left.
        figures.add(QStringLiteral("after decode: move and record"), start + whole - decodeEnd);

        // The floors, on the same parts and the same file.
        const QString workspace = root + QStringLiteral("/.merge-work/bench");
        QStringList parts;
        // Parts are numbered from 0, unlike the episodes, which start at 1. They must still be in
        // the workspace after the merge, or catMs ends the benchmark.
        for (int g = 0; g < count; ++g)
            parts << workspace + QStringLiteral("/part-%1.ts").arg(g);
        // Relies on the merge having recorded its result, since constFirst must not be called on
        // an empty list.
        const QString full = library.fileFor(library.recordItems().constFirst());
        const QString copy = directory.filePath(QStringLiteral("cat.bin"));
        figures.add(QStringLiteral("cat of the parts, flushed"), catMs(parts, copy));
        dropFile(copy);
        const QString bare = directory.filePath(QStringLiteral("bare.mkv"));
        // "-safe 0" lets the list name files by absolute path, and the question mark makes the
        // audio stream optional.
        figures.add(QStringLiteral("bare ffmpeg concat"),
                    runMs({QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"), QStringLiteral("0"),
                           QStringLiteral("-i"), workspace + QStringLiteral("/concat.txt"), QStringLiteral("-map"),
                           QStringLiteral("0:v:0"), QStringLiteral("-map"), QStringLiteral("0:a:0?"), QStringLiteral("-c"),
                           QStringLiteral("copy"), QStringLiteral("-avoid_negative_ts"), QStringLiteral("make_zero"), bare}));
        dropFile(bare);
        figures.add(QStringLiteral("bare null decode"),
                    runMs({QStringLiteral("-i"), full, QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-map"),
                           QStringLiteral("0:a:0?"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")}));
        std::printf("  round %d of %d episodes: whole merge %.0f ms\n", round + 1, count, whole);
        std::fflush(stdout);
    }

    std::printf("%d episodes of 60 s, best of %d:\n", count, rounds);
    // Each figure is the best of its own rounds. The lines may come from different rounds and need
    // not add up to the whole.
    for (const char *name : {"whole merge", "remux runs", "normalise runs", "probes", "decode check",
                             "after decode: move and record"})
        std::printf("  %10.0f ms  %s\n", figures.best(QLatin1String(name)), name);
    const double join = figures.best(QStringLiteral("join, flushed"));
    const double cat = figures.best(QStringLiteral("cat of the parts, flushed"));
    const double concat = figures.best(QStringLiteral("bare ffmpeg concat"));
    const double decode = figures.best(QStringLiteral("decode check"));
    const double null = figures.best(QStringLiteral("bare null decode"));
    std::printf("  %10.0f ms  cat of the parts, flushed (1.00x)\n", cat);
    std::printf("  %10.0f ms  bare ffmpeg concat (%.2fx cat)\n", concat, concat / cat);
    std::printf("  %10.0f ms  join, flushed: %.2fx cat (aim 2.2x), %.2fx bare concat (aim 1.1x)\n", join, join / cat,
                join / concat);
    std::printf("  %10.0f ms  bare null decode (1.00x)\n", null);
    std::printf("  %10.0f ms  decode check: %.2fx bare (aim 1.1x)\n", decode, decode / null);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    QTemporaryDir source;
    const QString episode = source.filePath(QStringLiteral("episode.mp4"));
    // A 60 s upright episode as the demo core encodes its 720 clips.
    if (!test::makeMedia({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("testsrc2=size=720x1280:rate=25:duration=60"), QStringLiteral("-f"),
                          QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("sine=frequency=440:sample_rate=44100:duration=60"), QStringLiteral("-c:v"),
                          QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                          QStringLiteral("-b:v"), QStringLiteral("400k"), QStringLiteral("-maxrate"),
                          QStringLiteral("400k"), QStringLiteral("-bufsize"), QStringLiteral("1M"), QStringLiteral("-g"),
                          QStringLiteral("50"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                          QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("64k"),
                          episode})) {
        std::fprintf(stderr, "could not make the episode\n");
        return 1;
    }
    std::printf("episode: %lld bytes\n", static_cast<long long>(QFileInfo(episode).size()));
    const bool small = arguments.contains(QStringLiteral("10"));
    const bool large = arguments.contains(QStringLiteral("100"));
    // With neither number given both sizes run; with one given, only that one. The large size runs
    // a single round, so its "best" is simply that measurement.
    if (small || !large)
        benchMerge(episode, 10, 3);
    if (large || !small)
        benchMerge(episode, 100, 1);
    return 0;
}
