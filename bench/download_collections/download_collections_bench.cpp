// Filtering and grouping a large download list into collections, next to one lower-casing pass over the texts a
// search looks at (title, source name, category of every job), measured in the same run. The list is rebuilt on
// every poll of the download screen, so it should cost no more than twice that pass and fit well inside a frame.
#include "common/rounds.h"
#include "core/download_job.h"
#include "core/source_site.h"
#include "media/download_collections.h"

#include <QElapsedTimer>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds a reproducible job list from a seeded generator, then times several filter calls over
// that one list through `bench::runRounds` and prints them with `bench::printRounds`.
// `generatedJobs` goes through JSON, so the jobs measured are made by the same
// `DownloadJob::listFromJson` step that parses a list. `measure` holds the list and the prepared
// texts as locals that the timed lambdas refer to, so the rounds have to finish before it returns.
// Each timed operation adds its result's size to `g_sink`, which keeps the work observable and
// also decides the exit status.
constexpr int kRounds = 25;

const char *const kOpenings[] = {"霸道总裁", "重生之", "闪婚", "豪门千金", "神医", "战神归来", "离婚后", "穿越",
                                 "我的", "逆袭", "隐婚", "萌宝", "都市", "龙王", "Love in "};
const char *const kMiddles[] = {"爱上我", "她的秘密", "妈咪别跑", "归来", "的复仇", "甜妻", "首富", "不好惹",
                                "宠上天", "的逆袭人生", "追妻火葬场", "Story", "CEO 的契约"};
// Repeated entries weight the draw: three of the seven are empty, so about three titles in seven
// carry no season suffix.
const char *const kSeasons[] = {"", "", "", "第二季", "第3季", "（第2部）", " 2"};
const char *const kCategories[] = {"短剧", "古装", "都市", "甜宠", "AI 短剧", "悬疑", "逆袭", "漫剧", ""};
const char *const kReleases[] = {"finished", "ongoing", "completed", ""};
// Mostly the primary source, now and then others.
const char *const kSources[] = {"hongguo", "hongguo", "hongguo", "hongguo", "huangguoai", "dsd", "yeguo",
                                "hanxiaoquan"};
const char *const kStates[] = {"completed", "completed", "completed", "queued", "downloading", "paused", "failed"};

// `N` is deduced from the array, so a list can grow without a change here, and an empty list
// cannot be passed. Each call takes one draw from the generator, so adding or moving a call
// changes all data generated after it.
template<typename T, std::size_t N>
const T &pick(std::mt19937 &random, const T (&from)[N])
{
    return from[random() % N];
}

// "j" and 16 hex digits, as the core names its jobs.
std::string jobId(std::size_t index)
{
    char id[24];
    // The multiplier is odd, so different indexes give different ids even where the product wraps.
    // Index 0 gives "j5a17000000000000" and index 1 gives "j5a170000" followed by "9e3779b1". With
    // the terminating zero that is 18 characters, within the 24 of the buffer.
    std::snprintf(id, sizeof id, "j%016llx", 0x5a17000000000000ULL + static_cast<unsigned long long>(index) * 2654435761ULL);
    return id;
}

// Jobs as the core lists them, in creation order: dramas of 1 to 80 episodes, each queued in one go, some
// re-queued later, about one in eight archived.
QList<DownloadJob> generatedJobs(int count)
{
    // A fixed seed gives the same draws in every run, so figures from two runs describe the same
    // list.
    std::mt19937 random(20240917);
    Json jobs = Json::array();
    long long created = 1760000000000LL;
    // One pass makes one drama. The inner loop checks the count as well, so the list ends at
    // exactly `count` jobs and the last drama may be cut short.
    for (int dramaIndex = 0; int(jobs.size()) < count; ++dramaIndex) {
        const std::string sourceId = std::to_string(7300000000000000000LL + dramaIndex * 7919LL);
        const std::string source = pick(random, kSources);
        Json drama = Json::object();
        drama["id"] = source + ":" + sourceId;
        drama["source"] = source;
        drama["sourceId"] = sourceId;
        drama["title"] = std::string(pick(random, kOpenings)) + pick(random, kMiddles) + pick(random, kSeasons);
        drama["description"] = "她回到十八岁那年，决定改写命运，却发现一场意外让两人再次相遇。";
        drama["cover"] = "https://p3-reading-sign.fqnovelpic.com/novel-pic/p2o" + sourceId + "~tplv-resize:570:810.heic";
        const int episodes = 1 + int(random() % 80);
        // The full number is stored even for a drama cut short by `count`, so it can be higher
        // than the number of its jobs.
        drama["episodes"] = episodes;
        drama["category"] = pick(random, kCategories);
        drama["releaseStatus"] = pick(random, kReleases);
        // Drawn once per drama, so its jobs are archived together or not at all.
        const bool archivedDrama = random() % 8 == 0;
        for (int number = 1; number <= episodes && int(jobs.size()) < count; ++number) {
            Json chapter = Json::object();
            // Steps of 100 leave room for the 80 episodes a drama can have: the first drama ends
            // at offset 80 at the latest and the second starts at 101, so no chapter id repeats.
            chapter["id"] = std::to_string(7400000000000000000LL + dramaIndex * 100LL + number);
            chapter["title"] = "第" + std::to_string(number) + "集";
            chapter["currentEpisode"] = number;
            chapter["vip"] = number > 10;
            chapter["duration"] = 90 + int(random() % 120);
            // Archived jobs are always completed and take no draw for their state.
            const std::string state = archivedDrama ? std::string("completed") : std::string(pick(random, kStates));
            Json job = Json::object();
            // The size before the append is the job's own position, which makes the id unique over
            // the whole list.
            job["id"] = jobId(jobs.size());
            // Copied, not moved, because the following episodes need the same drama again; the
            // chapter belongs to this job alone and is moved.
            job["drama"] = drama;
            job["chapter"] = std::move(chapter);
            job["index"] = number;
            job["state"] = state;
            // Completed jobs get 2,000,000 to 61,999,999 bytes, the others fewer than 2,000,000.
            job["bytes"] = state == "completed" ? int(2000000 + random() % 60000000) : int(random() % 2000000);
            job["progress"] = state == "completed" ? 1.0 : double(random() % 1000) / 1000.0;
            job["actualQuality"] = 720;
            job["error"] = state == "failed" ? "网络错误" : "";
            job["created"] = created++;
            job["revision"] = int(random() % 2);
            job["archived"] = archivedDrama;
            jobs.push_back(std::move(job));
        }
    }
    Json data = Json::object();
    data["jobs"] = std::move(jobs);
    return DownloadJob::listFromJson(std::move(data));
}

qsizetype g_sink = 0;

void measure(int count)
{
    const QList<DownloadJob> jobs = generatedJobs(count);
    // The texts a search lowers, put together beforehand so that the baseline is the case pass alone.
    QStringList texts;
    texts.reserve(jobs.size());
    for (const DownloadJob &job : jobs)
        texts << job.drama.title + u' ' + SourceSite::byId(job.drama.source).name + u' ' + job.drama.category;
    // The two counts serve only the printed heading; they are taken outside the timed operations.
    qsizetype archived = 0;
    QSet<QString> dramas;
    for (const DownloadJob &job : jobs) {
        archived += job.archived ? 1 : 0;
        dramas.insert(job.drama.id);
    }

    const QString all = QStringLiteral("all");
    const QString none;
    std::vector<bench::Operation> operations;
    operations.push_back({QStringLiteral("baseline: toLower of every job's title, source name and category"), [&] {
                              for (const QString &text : texts)
                                  g_sink += text.toLower().size();
                          }});
    operations.push_back({QStringLiteral("downloadCollections all"),
                          [&] { g_sink += downloadCollections(jobs, all, none, none).size(); }});
    operations.push_back({QStringLiteral("downloadCollections all \"总裁 甜宠\""), [&] {
                              g_sink += downloadCollections(jobs, all, QStringLiteral("总裁 甜宠"), none).size();
                          }});
    operations.push_back({QStringLiteral("downloadCollections all \"love ceo\""), [&] {
                              g_sink += downloadCollections(jobs, all, QStringLiteral("love ceo"), none).size();
                          }});
    operations.push_back({QStringLiteral("downloadCollections pending \"总裁 甜宠\" finished"), [&] {
                              g_sink += downloadCollections(jobs, QStringLiteral("pending"), QStringLiteral("总裁 甜宠"),
                                                            QStringLiteral("finished"))
                                            .size();
                          }});
    operations.push_back({QStringLiteral("downloadCollections archived"), [&] {
                              g_sink += downloadCollections(jobs, QStringLiteral("archived"), none, none).size();
                          }});

    bench::runRounds(operations, kRounds);

    std::printf("%lld jobs of %lld dramas (%lld archived), %d rounds; best and median ms, best against the baseline\n",
                static_cast<long long>(jobs.size()), static_cast<long long>(dramas.size()),
                static_cast<long long>(archived), kRounds);
    bench::printRounds(operations, 3);
}

} // namespace

int main()
{
    measure(5000);
    measure(20000);
    // A sum of zero means that no operation produced anything, so the figures would describe no
    // work, and the run is reported as failed.
    return g_sink == 0 ? 1 : 0;
}
