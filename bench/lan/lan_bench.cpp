// The record document at its limit of 25,000 records: reading, writing, copying, the scope digest, record
// merges and a reconcile after one progress save, next to the data layer's JSON reading and writing the
// same text.
#include "core/json.h"
#include "data/lan/lan_sync_models.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Builds one library in memory (dramas, watch entries, follow states), reconciles it into a
// LanDocument, and feeds that document and its text to the measurements that follow. The plain
// JSON parse and dump are timed before the document's own operations, because most rows are
// printed as a ratio to one of those two figures. Work that changes a document does so on a copy
// made inside the timed function, so each run starts from the same state.
constexpr int kRecords = 25'000;
constexpr int kHistory = 300;

// Best of a few runs, in milliseconds.
double timeMs(const std::function<void()> &work, int runs = 5)
{
    // Larger than any real run, so the first run replaces it.
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        // The minimum drops runs that the rest of the system slowed down, and also a first run
        // that had to fill a cache.
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

Drama dramaOf(int i)
{
    return Drama::fromJson(Json{
        {"id", "hongguo:" + std::to_string(i)},
        {"source", "hongguo"},
        {"sourceId", std::to_string(i)},
        {"title", "重生之我在短剧里当主角 第" + std::to_string(i) + "部"},
        {"description", std::string(60, 'x') + "一个关于重生、逆袭和家族恩怨的故事，全剧节奏紧凑，反转不断。"},
        {"cover", "https://img.example.com/covers/" + std::to_string(i) + ".jpg"},
        {"episodes", 80},
        {"category", "都市"},
        {"vip", false},
        {"heat", "12.3万"},
        {"tags", {"重生", "逆袭", "甜宠"}},
        {"releaseStatus", "finished"},
    });
}

WatchEntry entryOf(const Drama &drama, qint64 at)
{
    // `at` counts microseconds after a fixed base, so the entries built with i = 0 to 299 get
    // distinct, rising times, and a later save needs only a larger offset.
    return WatchEntry(drama, 12, 301.25, 600, DateTime::fromMicrosSinceEpoch(1'700'000'000'000'000 + at, true));
}

void print(const char *what, double ms, double baseline, const char *baselineName)
{
    // The ratio is ms / baseline: 30 ms against a baseline of 20 ms prints 1.50, and a figure
    // below 1 means faster than the baseline.
    std::printf("%-44s %9.3f ms   (%s %.2f ms, ratio %.2f)\n", what, ms, baselineName, baseline, ms / baseline);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    OrderedMap<Drama> favorites;
    OrderedMap<WatchEntry> history;
    OrderedMap<FollowState> states;
    favorites.reserve(kRecords);
    states.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        const Drama drama = dramaOf(i);
        favorites.insert(drama.id, drama);
        if (i < kHistory)
            history.insert(drama.id, entryOf(drama, i));
        // Looked up after the insert above, so the first 300 states are derived with their watch
        // entry and the other 24,700 without one.
        states.insert(drama.id, FollowState::initial(drama, history.find(drama.id)));
    }
    LanDocument document(lanID(), 0, {});
    // One run only, because the work also hands its result to `document`, which the rest of the
    // program reads. The new document takes over the replica id made above.
    const double build = timeMs([&] {
        LanDocument fresh(document.replica(), 0, {});
        fresh.reconcile(favorites, history, {}, {}, states);
        document = fresh;
    }, 1);
    const std::string text = document.text();
    std::printf("document: %d records, %.1f MB of JSON; first reconcile %.0f ms\n\n", kRecords, text.size() / 1e6,
                build);

    const double jsonParse = timeMs([&] { (void)json::parse(text, {}); });
    const Json parsed = json::parse(text, {});
    const double jsonDump = timeMs([&] { (void)json::dump(parsed); });

    const double read = timeMs([&] { (void)LanDocument::fromText(QByteArrayView(text.data(), qsizetype(text.size()))); });
    const double write = timeMs([&] { (void)document.text(); });
    print("read (parse and check every record)", read, jsonParse, "ordered_json parse");
    print("write (stored text)", write, jsonDump, "ordered_json dump");

    const QSet<QString> sources{QStringLiteral("hongguo")};
    QList<LanDocument> fresh;
    for (int i = 0; i < 3; ++i)
        fresh.append(LanDocument::fromText(QByteArrayView(text.data(), qsizetype(text.size()))));
    // Each of the three runs takes a document that has not been hashed, since hashing one leaves
    // its record hashes known. The number of runs must not exceed the size of `fresh`: a fourth
    // would index past its end.
    int next = 0;
    const double coldHash = timeMs([&] { (void)fresh[next++].hashFor(sources); }, 3);
    // If the first of the five runs still has to compute record hashes, the minimum comes from a
    // later one that finds them.
    const double warmHash = timeMs([&] { (void)document.hashFor(sources); });
    print("hashFor, record hashes not yet computed", coldHash, jsonDump, "ordered_json dump");
    print("hashFor, record hashes known", warmHash, jsonDump, "ordered_json dump");

    const double copy = timeMs([&] { (void)document.copy(); });
    print("copy", copy, jsonDump, "ordered_json dump");
    // The first change of a copy makes its own record map (the records stay shared).
    const LanRecord first = document.records().at(0).second;
    // The copy belongs inside the timed work: a copy kept between runs would pay for its own map
    // on the first run only, and the minimum would hide that cost.
    const double copyAndChange = timeMs([&] {
        LanDocument copy = document.copy();
        copy.setRecord(first);
    });
    print("copy, then replace one record", copyAndChange, jsonDump, "ordered_json dump");

    // The other device changed each record's status, so every pair differs in one cell.
    const QString other = lanID();
    LanDocument theirs(other, 0, {});
    // Only the status cell changes. Its new value carries a version under the other replica's id,
    // one past that document's counter, and is merged with the status the record already had.
    for (const auto &[id, record] : document.records())
        theirs.setRecord(record.withField(u"status", LanCell::merge(record.status(), LanCell({LanValue(
            LanVersion({{other, theirs.counter() + 1}}), lanStatus(FollowState(FollowStatus::Watching, false, 80, 80)))}))));
    const double merge = timeMs([&] {
        // Pairs are matched by index, which needs both documents to list their records in the same
        // order; `theirs` was filled by walking this one.
        for (qsizetype i = 0; i < document.records().size(); ++i)
            (void)LanRecord::merge(document.records().at(i).second, theirs.records().at(i).second);
    });
    print("LanRecord.merge over 25,000 differing pairs", merge, jsonParse, "ordered_json parse");
    const double same = timeMs([&] {
        for (const auto &[id, record] : document.records())
            (void)LanRecord::merge(record, record);
    });
    print("LanRecord.merge over 25,000 equal pairs", same, jsonParse, "ordered_json parse");

    // One progress save: the history entry of one followed drama moves on.
    OrderedMap<WatchEntry> saved = history;
    // Number 7 lies below both 300 and 25,000, so this drama is followed and already has a history
    // entry, and the lookup can be dereferenced.
    const Drama watched = *favorites.find(QStringLiteral("hongguo:7"));
    // The entry moves from 7 to 999,999 microseconds after the base, later than any other entry.
    // `history` itself stays as it was, to serve as the earlier state below.
    saved.insert(watched.id, entryOf(watched, 999'999));
    const double reconcile = timeMs([&] {
        LanDocument copy = document.copy();
        // The old history and favorites go in where the first build passed empty maps; only one
        // entry differs between `history` and `saved`.
        copy.reconcile(favorites, saved, history, favorites, states);
    });
    // Records read back from their JSON carry no memory of what they were rebuilt from.
    const LanDocument forgetful = LanDocument::fromJson(document.toJson());
    const double rebuild = timeMs([&] {
        // A new copy for each run, so that no run profits from what the previous reconcile left in
        // its records.
        LanDocument plain = forgetful.copy();
        plain.reconcile(favorites, saved, history, favorites, states);
    }, 3);
    print("reconcile after one progress save", reconcile, rebuild, "rebuilding every record");
    return 0;
}
