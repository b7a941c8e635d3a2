// The UI thread's share of a large core reply: a 1,000-chapter detail and a 5,000-job download list, read through
// the repository (envelope and records read on the request's own thread), next to the same reply parsed and read
// on the UI loop as the repository used to, measured in the same run.
#include "core/core_bridge.h"
#include "core/native_repository.h"
#include "core/source_site.h"
#include "support/scripted_core_control.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

namespace {

constexpr int kChapters = 1000;
constexpr int kJobs = 5000;
constexpr int kRounds = 9;

// Times every event the UI thread handles while on: the UI loop's slices of an operation.
class TimedApplication : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;

    // `longestMs` is the longest time the UI loop was held without a break, `totalMs` the sum over
    // all slices.
    struct Slices {
        double totalMs = 0;
        double longestMs = 0;
        void add(double ms)
        {
            totalMs += ms;
            longestMs = std::max(longestMs, ms);
        }
    };

    bool notify(QObject *receiver, QEvent *event) override
    {
        // An event sent from inside a handler comes through here again and is already inside the
        // outer event's time: an outer event of 5 ms with a nested one of 2 ms adds 5, not 7.
        if (!m_timing || m_depth > 0)
            return QCoreApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer timer;
        timer.start();
        const bool handled = QCoreApplication::notify(receiver, event);
        m_slices.add(timer.nsecsElapsed() / 1e6);
        --m_depth;
        return handled;
    }

    // The slices of `run`: its own synchronous start and every event handled until it is done.
    Slices measure(const std::function<void()> &run)
    {
        // Starts from empty slices, so each call stands alone. `run` has to process events itself
        // until its operation is done; the time spent waiting between events is not counted.
        m_slices = {};
        m_timing = true;
        run();
        m_timing = false;
        return m_slices;
    }

    // Counts the synchronous start of an operation (before its first wait) as a slice of its own.
    void addSlice(double ms) { m_slices.add(ms); }

private:
    bool m_timing = false;
    int m_depth = 0;
    Slices m_slices;
};

TimedApplication *timedApp()
{
    // Valid because main() makes its application object a TimedApplication.
    return static_cast<TimedApplication *>(QCoreApplication::instance());
}

std::string chinese(std::mt19937 &random, int length)
{
    static const char *const syllables[] = {"的", "她", "在", "重", "生", "后", "总", "裁", "夫", "人", "又",
                                            "被", "宠", "上", "天", "了", "我", "家", "王", "妃", "不", "好"};
    std::string text;
    for (int i = 0; i < length; ++i)
        text += syllables[random() % std::size(syllables)];
    return text;
}

Json dramaJson(std::mt19937 &random, int i)
{
    Json drama = Json::object();
    // Sent as text, because numbers of this size lie above 2^53 and a JSON reader that uses
    // doubles would round them.
    drama["id"] = "hongguo:" + std::to_string(7300000000000000000LL + i);
    drama["source"] = "hongguo";
    drama["sourceId"] = std::to_string(7300000000000000000LL + i);
    drama["title"] = chinese(random, 4 + int(random() % 8));
    drama["description"] = chinese(random, 60 + int(random() % 80));
    drama["cover"] = "https://p3-reading-sign.fqnovelpic.com/novel-pic/p2o" + std::to_string(random())
                     + "~tplv-resize:570:810.heic?lk3s=191c1ecc&x-expires=1767225600&x-signature="
                     + std::to_string(random());
    drama["episodes"] = int(20 + random() % 80);
    drama["category"] = "都市";
    drama["vip"] = random() % 2 == 0;
    drama["heat"] = std::to_string(random() % 9999) + "." + std::to_string(random() % 10) + "万";
    drama["views"] = int(random() % 100000000);
    drama["onlineDate"] = "2025-0" + std::to_string(1 + random() % 9) + "-1" + std::to_string(random() % 10);
    drama["tags"] = Json::array({"重生", "霸总", "复仇"});
    drama["releaseStatus"] = "finished";
    return drama;
}

Json chapterJson(std::mt19937 &random, int i)
{
    Json chapter = Json::object();
    chapter["id"] = std::to_string(7400000000000000000LL + i);
    chapter["title"] = "第" + std::to_string(1 + i) + "集";
    chapter["currentEpisode"] = 1 + i;
    // `i` counts from zero, so the first vip chapter is i = 11, episode 12.
    chapter["vip"] = i > 10;
    chapter["duration"] = 90 + int(random() % 120);
    chapter["cover"] = "https://p3-reading-sign.fqnovelpic.com/novel-pic/c" + std::to_string(random()) + ".jpeg";
    return chapter;
}

Json detailData(std::mt19937 &random)
{
    Json chapters = Json::array();
    for (int i = 0; i < kChapters; ++i)
        chapters.push_back(chapterJson(random, i));
    return Json{{"drama", dramaJson(random, 0)}, {"chapters", std::move(chapters)}, {"warning", ""}};
}

Json downloadsData(std::mt19937 &random)
{
    static const char *const states[] = {"queued", "downloading", "paused", "failed", "completed"};
    Json jobs = Json::array();
    // Eighty jobs to a drama id make 63 ids out of 5,000 jobs: the first 62 have all their jobs
    // and the last has 40.
    for (int i = 0; i < kJobs; ++i) {
        Json job = Json::object();
        job["id"] = "job-" + std::to_string(i);
        job["drama"] = dramaJson(random, i / 80);
        job["chapter"] = chapterJson(random, i % 80);
        job["index"] = 1 + i % 80;
        job["state"] = states[random() % std::size(states)];
        job["bytes"] = int(random() % 80000000);
        job["progress"] = double(random() % 1000) / 1000.0;
        job["actualQuality"] = 720;
        job["error"] = "";
        job["created"] = 1760000000000LL + i;
        job["revision"] = int(random() % 3);
        job["archived"] = false;
        jobs.push_back(std::move(job));
    }
    return Json{{"jobs", std::move(jobs)}};
}

// Answers yes to every permission, no to every lock, and always the same profile epoch, so that
// the store gives no reason to turn a reply away and the rounds time its reading.
struct AllowAll : StoreAccess {
    bool locked() const override { return false; }
    bool blocked() const override { return false; }
    qint64 profileEpoch() const override { return 1; }
    bool allowsSource(const QString &) const override { return true; }
    bool canDownload() const override { return true; }
    bool activeProfileIsAdmin() const override { return true; }
};

// Takes a size from each result so that the optimizer cannot remove the reading.
volatile qsizetype g_sink = 0;

// Through the repository: what the UI loop does of it is the operation's start and its continuation.
template<typename Start>
TimedApplication::Slices throughRepository(const QString &action, const Json &data, Start start)
{
    // The reply is put in place before the operation starts and outside the measured part.
    ScriptedCore::pushOk(action, data);
    return timedApp()->measure([&] {
        QElapsedTimer timer;
        timer.start();
        // A QCoro task starts running at once, up to its first wait. No event is being handled
        // then, so notify() does not see this part and it is added by hand; what follows comes in
        // as events while test::wait() runs the loop.
        auto task = start();
        timedApp()->addSlice(timer.nsecsElapsed() / 1e6);
        g_sink = g_sink + qsizetype(test::wait(std::move(task)).size());
    });
}

// As before: the reply text handed to the UI loop, parsed and read there in one event.
template<typename Read>
TimedApplication::Slices onTheLoop(const std::string &reply, Read read)
{
    return timedApp()->measure([&] {
        bool done = false;
        // Queued, so that the work arrives as an event and passes through notify(); called
        // directly it would not be measured. The references captured stay valid because the loop
        // below does not end before `done` is set.
        QMetaObject::invokeMethod(
            timedApp(), [&] {
                g_sink = g_sink + read(CoreBridge::readReply(reply));
                done = true;
            },
            Qt::QueuedConnection);
        // Sleeps until an event comes instead of spinning; the queued call is itself the event
        // that ends the loop.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    });
}

void row(const char *name, const TimedApplication::Slices &slices, const TimedApplication::Slices &baseline)
{
    // Compares the totals: 2 ms against a baseline of 40 ms prints 0.050x. A baseline row is given
    // as its own baseline and prints 1.000x.
    std::printf("  %-44s %8.2f ms  longest slice %8.2f ms  %6.3fx\n", name, slices.totalMs, slices.longestMs,
                slices.totalMs / baseline.totalMs);
}

TimedApplication::Slices best(const TimedApplication::Slices &a, const TimedApplication::Slices &b)
{
    // Chosen by total alone, and the longest slice comes along from the same round, so the two
    // figures printed together belong to one run.
    return a.totalMs <= b.totalMs ? a : b;
}

} // namespace

int main(int argc, char *argv[])
{
    TimedApplication app(argc, argv);
    ScriptedCore::reset();
    std::mt19937 random(20240601);
    const Json detail = detailData(random);
    const Json downloads = downloadsData(random);
    // The text for the baseline includes the envelope, since readReply() takes it apart on the
    // loop; pushOk() is given the bare data.
    const std::string detailReply = json::dump(Json{{"ok", true}, {"data", detail}});
    const std::string downloadsReply = json::dump(Json{{"ok", true}, {"data", downloads}});
    const Drama drama = Drama::fromJson(detail["drama"]);

    AllowAll store;
    NativeRepository repository;
    repository.setStore(&store);

    // The huge totals lose to any real measurement, so the first round replaces them.
    TimedApplication::Slices detailBefore{1e300, 0}, detailAfter{1e300, 0}, jobsBefore{1e300, 0}, jobsAfter{1e300, 0};
    // Every round runs each case once, so that load elsewhere on the machine falls on the baseline and the
    // measured operation alike; the best round of each counts.
    for (int round = 0; round < kRounds; ++round) {
        detailBefore = best(detailBefore, onTheLoop(detailReply, [](Json data) {
                                return DramaDetail::fromJson(std::move(data)).episodes.size();
                            }));
        detailAfter = best(detailAfter, throughRepository(QStringLiteral("detail"), detail, [&] {
                               // Reduces the detail to its episode list, because
                               // throughRepository() needs a result with a size(). The repository
                               // and the drama are parameters, not captures: the coroutine keeps
                               // its own copies of parameters, while the lambda object, with any
                               // captures, would be gone before the coroutine resumes.
                               return [](NativeRepository *r, Drama d) -> QCoro::Task<QList<Episode>> {
                                   co_return (co_await r->detail(std::move(d))).episodes;
                               }(&repository, drama);
                           }));
        jobsBefore = best(jobsBefore, onTheLoop(downloadsReply, [](Json data) {
                              QList<DownloadJob> visible;
                              for (const DownloadJob &job : DownloadJob::listFromJson(std::move(data))) {
                                  // Filtering by available source happens inside the measured
                                  // event, as part of reading the list.
                                  if (SourceSite::isAvailable(job.drama.source))
                                      visible.append(job);
                              }
                              return visible.size();
                          }));
        jobsAfter = best(jobsAfter, throughRepository(QStringLiteral("downloads"), downloads,
                                                      [&] { return repository.downloads(); }));
    }

    std::printf("UI-thread time of one reply (best of %d rounds)\n", kRounds);
    std::printf("detail with %d chapters, %.2f MB\n", kChapters, detailReply.size() / 1e6);
    row("before: parsed and read on the UI loop", detailBefore, detailBefore);
    row("after: read on the request's thread", detailAfter, detailBefore);
    std::printf("download list of %d jobs, %.2f MB\n", kJobs, downloadsReply.size() / 1e6);
    row("before: parsed and read on the UI loop", jobsBefore, jobsBefore);
    row("after: read on the request's thread", jobsAfter, jobsBefore);
    return 0;
}
