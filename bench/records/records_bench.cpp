// Reading, merging and writing a large catalogue and a large download list, next to a bare parse and dump of the
// same text measured in the same run.
#include "core/download_job.h"
#include "core/drama.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <algorithm>
#include <functional>
#include <random>

namespace {

// Used for the dramas and the jobs alike, since row() divides every time by it; with lists of
// different lengths the per-record column would be wrong for one of them.
constexpr int kRecords = 20000;
constexpr int kRounds = 15;

const char *const kCategories[] = {"短剧", "古装", "都市", "甜宠", "AI 短剧", "悬疑", "逆袭", "漫剧"};
const char *const kTags[] = {"重生", "霸总", "萌宝", "复仇", "穿越", "战神", "豪门", "修仙", "虐恋", "喜剧"};
const char *const kStatus[] = {"finished", "ongoing", "unknown", ""};

std::string chinese(std::mt19937 &random, int length)
{
    static const char *const syllables[] = {"的", "她", "在", "重", "生", "后", "总", "裁", "夫", "人", "又",
                                            "被", "宠", "上", "天", "了", "我", "家", "王", "妃", "不", "好"};
    std::string text;
    for (int i = 0; i < length; ++i)
        text += syllables[random() % std::size(syllables)];
    return text;
}

// A drama as the core sends it in a catalogue page; `sparse` leaves out what a later, thinner reply lacks.
Json dramaJson(std::mt19937 &random, int i, bool sparse)
{
    Json drama = Json::object();
    // These numbers fit a signed 64-bit integer but lie above 2^53, where a double no longer holds
    // every integer, so they travel as text.
    drama["id"] = "hongguo-" + std::to_string(7300000000000000000LL + i);
    drama["source"] = "hongguo";
    drama["sourceId"] = std::to_string(7300000000000000000LL + i);
    // The gaps of a sparse record follow from `i` with different periods, so merging meets many
    // combinations: record 0 has the generic title, no cover, zero episodes and no `vip` key,
    // while record 1 lacks none of these. The description and tags are empty in every sparse
    // record.
    drama["title"] = sparse && i % 3 == 0 ? std::string("短剧") : chinese(random, 4 + int(random() % 8));
    drama["description"] = sparse ? std::string() : chinese(random, 60 + int(random() % 80));
    drama["cover"] = sparse && i % 2 == 0
                         ? std::string()
                         : "https://p3-reading-sign.fqnovelpic.com/novel-pic/p2o" + std::to_string(random()) +
                               "~tplv-resize:570:810.heic?lk3s=191c1ecc&x-expires=1767225600&x-signature=" +
                               std::to_string(random());
    drama["episodes"] = sparse && i % 4 == 0 ? 0 : int(20 + random() % 80);
    drama["category"] = kCategories[random() % std::size(kCategories)];
    if (!sparse || i % 5 != 0)
        drama["vip"] = random() % 2 == 0;
    drama["heat"] = std::to_string(random() % 9999) + "." + std::to_string(random() % 10) + "万";
    drama["views"] = int(random() % 100000000);
    drama["onlineDate"] = "2025-0" + std::to_string(1 + random() % 9) + "-1" + std::to_string(random() % 10);
    Json tags = Json::array();
    if (!sparse) {
        for (int t = 0; t < 3; ++t)
            tags.push_back(kTags[random() % std::size(kTags)]);
    }
    drama["tags"] = std::move(tags);
    drama["releaseStatus"] = kStatus[random() % std::size(kStatus)];
    return drama;
}

// Eighty consecutive jobs share a drama id, as if whole series had been queued: job 163 belongs to
// drama 2 and is its episode 4. Most other fields of the drama are drawn anew for each job.
Json jobJson(std::mt19937 &random, int i)
{
    static const char *const states[] = {"queued", "downloading", "paused", "failed", "completed"};
    Json chapter = Json::object();
    chapter["id"] = std::to_string(7400000000000000000LL + i);
    chapter["title"] = "第" + std::to_string(1 + i % 80) + "集";
    chapter["currentEpisode"] = 1 + i % 80;
    chapter["vip"] = i % 80 > 10;
    chapter["duration"] = 90 + int(random() % 120);
    Json job = Json::object();
    job["id"] = "job-" + std::to_string(i);
    job["drama"] = dramaJson(random, i / 80, false);
    job["chapter"] = std::move(chapter);
    job["index"] = 1 + i % 80;
    job["state"] = states[random() % std::size(states)];
    job["bytes"] = int(random() % 80000000);
    job["progress"] = double(random() % 1000) / 1000.0;
    job["actualQuality"] = 720;
    job["error"] = "";
    job["created"] = 1760000000000LL + i;
    job["revision"] = int(random() % 3);
    job["archived"] = false;
    return job;
}

void row(const char *name, double ms, double baselineMs, const char *baseline)
{
    // 40 ms over 20,000 records prints as 2.00 us/record; against a baseline of 20 ms the ratio is
    // 2.00x.
    std::printf("  %-34s %9.2f ms  %6.2f us/record  %5.2fx %s\n", name, ms, ms * 1000 / kRecords, ms / baselineMs,
                baseline);
}

// Each operation adds a size taken from its result to this volatile, so the optimizer cannot drop
// the work as unused.
volatile std::size_t g_sink = 0;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // A fixed seed gives repeatable data from run to run. Each draw moves the generator on, so an
    // added or removed draw changes the random values of the records after it.
    std::mt19937 random(20240601);

    Json olderItems = Json::array();
    Json newerItems = Json::array();
    for (int i = 0; i < kRecords; ++i)
        olderItems.push_back(dramaJson(random, i, false));
    for (int i = 0; i < kRecords; ++i)
        newerItems.push_back(dramaJson(random, i, true));
    Json page = Json::object();
    page["items"] = std::move(olderItems);
    page["hasMore"] = true;
    const std::string dramaText = json::dump(page);
    Json newerPage = Json::object();
    newerPage["items"] = std::move(newerItems);
    const std::string newerText = json::dump(newerPage);

    Json jobs = Json::array();
    for (int i = 0; i < kRecords; ++i)
        jobs.push_back(jobJson(random, i));
    Json downloads = Json::object();
    downloads["jobs"] = std::move(jobs);
    const std::string jobText = json::dump(downloads);

    const auto readDramas = [](const std::string &text) {
        // Parsing is part of this reader, so its time is compared with the bare parse of the same
        // text. `parsed` is const, so looking up "items" inserts nothing and needs the key to be
        // there, as it is in both pages built above.
        const Json parsed = json::parse(text, {});
        QList<Drama> dramas;
        dramas.reserve(kRecords);
        for (const Json &item : parsed["items"])
            dramas.append(Drama::fromJson(item));
        return dramas;
    };
    // Read once before the timing starts, so that Merge and Write measure their own work on ready
    // records and no parsing.
    const QList<Drama> older = readDramas(dramaText);
    const QList<Drama> newer = readDramas(newerText);

    const Json parsedPage = json::parse(dramaText, {});
    // Every round runs each operation once, so that a burst of load elsewhere on the machine hits the baseline and
    // the measured operation alike; the best round of each counts.
    enum Operation { Parse, Read, Merge, Dump, Write, JobParse, JobRead, JobReadMoving, Count };
    // The position in this list is the enum value: a new operation has to be put at the same place
    // in both, or the printed rows get each other's times. An entry short leaves an empty
    // std::function, which throws when called.
    const std::function<void()> operations[Count] = {
        [&] { g_sink = g_sink + json::parse(dramaText, {}).size(); },
        [&] { g_sink = g_sink + std::size_t(readDramas(dramaText).size()); },
        [&] {
            // `older[i]` and `newer[i]` carry the same id, because both lists were generated from
            // the same `i` in the same order.
            QList<Drama> merged;
            merged.reserve(kRecords);
            for (qsizetype i = 0; i < older.size(); ++i)
                merged.append(older[i].merge(newer[i]));
            g_sink = g_sink + std::size_t(merged.size());
        },
        [&] { g_sink = g_sink + json::dump(parsedPage).size(); },
        [&] {
            Json items = Json::array();
            items.get_ref<Json::array_t &>().reserve(kRecords);
            for (const Drama &drama : older)
                items.push_back(drama.toJson());
            g_sink = g_sink + json::dump(items).size();
        },
        [&] { g_sink = g_sink + json::parse(jobText, {}).size(); },
        [&] {
            // The named const value can be read and copied from but not moved from; the next
            // operation hands over the temporary itself.
            const Json parsed = json::parse(jobText, {});
            g_sink = g_sink + std::size_t(DownloadJob::listFromJson(parsed).size());
        },
        [&] { g_sink = g_sink + std::size_t(DownloadJob::listFromJson(json::parse(jobText, {})).size()); },
    };
    double ms[Count];
    // Larger than any real time, so the first round replaces it.
    std::fill(std::begin(ms), std::end(ms), 1e300);
    for (int round = 0; round < kRounds; ++round) {
        for (int op = 0; op < Count; ++op) {
            QElapsedTimer timer;
            timer.start();
            operations[op]();
            ms[op] = std::min(ms[op], timer.nsecsElapsed() / 1e6);
        }
    }
    const double parseMs = ms[Parse], readMs = ms[Read], mergeMs = ms[Merge], dumpMs = ms[Dump], writeMs = ms[Write],
                 jobParseMs = ms[JobParse], jobReadMs = ms[JobRead], jobMoveMs = ms[JobReadMoving];

    std::printf("%d drama records, %.1f MB of JSON (best of %d rounds)\n", kRecords, dramaText.size() / 1e6, kRounds);
    row("bare ordered_json::parse", parseMs, parseMs, "parse");
    row("parse + Drama::fromJson", readMs, parseMs, "parse");
    row("Drama::merge (older with newer)", mergeMs, parseMs, "parse");
    row("bare dump of the parsed text", dumpMs, dumpMs, "dump");
    row("Drama::toJson + dump", writeMs, dumpMs, "dump");
    // Writing appears twice, once against the bare dump and once against the bare parse, which
    // puts it on the same scale as reading.
    row("Drama::toJson + dump", writeMs, parseMs, "parse");
    std::printf("%d download jobs, %.1f MB of JSON\n", kRecords, jobText.size() / 1e6);
    row("bare ordered_json::parse", jobParseMs, jobParseMs, "parse");
    row("parse + listFromJson (copying)", jobReadMs, jobParseMs, "parse");
    row("parse + listFromJson (moving)", jobMoveMs, jobParseMs, "parse");
    return 0;
}
