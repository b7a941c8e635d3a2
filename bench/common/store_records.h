#pragma once

// What the store's benchmarks share: realistic records (Chinese titles and synopses, cover addresses, tags), a
// user's library as the store itself writes it, and the measure of how long the UI thread was held.
#include "core/json.h"
#include "store/local_store.h"
#include "store/preferences_file.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QSaveFile>
#include <QtConcurrent>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace bench {

// CPU time the calling thread has used, in ms.
inline double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Series of three seasons each, as a library holds them; with `oneSeries` every drama is a season of one series,
// the worst case of the series observation.
inline Json drama(int n, bool oneSeries = false)
{
    const std::string id = std::to_string(7300000000LL + n);
    Json value = Json::object();
    value["id"] = "hongguo:" + id;
    value["source"] = "hongguo";
    value["sourceId"] = id;
    value["title"] = "重生之我在短剧里当总裁" + std::to_string(oneSeries ? 0 : n / 3) + " 第" + std::to_string(n % 3 + 1)
                     + "部";
    std::string description;
    for (int i = 0; i < 6; ++i)
        description += "她本是豪门弃女，一朝重生归来，手撕渣男，智斗继母，步步为营夺回属于自己的一切。";
    value["description"] = description;
    value["cover"] = "https://p3-reading-sign.fqnovelpic.com/novel-pic/" + id + "~tplv-resize:225:300.jpeg";
    value["episodes"] = 60 + n % 40;
    value["category"] = "都市";
    value["vip"] = n % 5 == 0;
    value["heat"] = 100000 + n * 37;
    value["views"] = std::to_string(n % 900 + 100) + "万";
    value["onlineDate"] = "2025-06-01";
    value["tags"] = Json::array({"逆袭", "甜宠", "豪门"});
    value["releaseStatus"] = "已完结";
    return value;
}

inline Json followState(int n)
{
    Json value = Json::object();
    value["status"] = n % 3 == 0 ? "watching" : "planned";
    value["manual"] = false;
    value["knownEpisodes"] = 60 + n % 40;
    value["readEpisodes"] = n % 60;
    value["notices"] = Json::array();
    return value;
}

inline Json watchEntry(int n, bool oneSeries = false)
{
    Json value = Json::object();
    value["drama"] = drama(n, oneSeries);
    value["episode"] = n % 60 + 1;
    value["position"] = 33.5 + n % 50;
    value["duration"] = 95.0;
    value["updatedAt"] = "2026-01-01T08:00:00";
    return value;
}

// One user with `count` followed dramas, their follow states, the 300-entry history and the LAN record document,
// as the store itself writes them.
inline SnapshotValues oneFullLibrary(int count, bool oneSeries = false)
{
    OrderedMap<Drama> favorites;
    OrderedMap<FollowState> states;
    OrderedMap<WatchEntry> history;
    Json favoritesJson = Json::array();
    Json historyJson = Json::array();
    for (int n = 0; n < count; ++n) {
        const Drama followed = Drama::fromJson(drama(n, oneSeries));
        FollowState state = FollowState::initial(followed);
        if (n < 300) {
            const WatchEntry entry = WatchEntry::fromJson(watchEntry(n, oneSeries));
            history.insert(followed.id, entry);
            historyJson.push_back(entry.toJson());
            state = state.afterPlayback(entry);
        }
        favorites.insert(followed.id, followed);
        states.insert(followed.id, state);
        favoritesJson.push_back(followed.toJson());
    }
    LanDocument document = LanDocument::empty();
    document.reconcile(favorites, history, {}, {}, states);
    Json users = Json::array();
    users.push_back(LocalProfile::administrator().toJson());
    SnapshotValues values;
    const auto put = [&](const QString &key, QByteArray text) {
        values.insert(key, PreferenceValue::fromUtf8(std::move(text)));
    };
    put(store_keys::kProfiles, QByteArray::fromStdString(json::dump(users)));
    put(store_keys::kFavorites, QByteArray::fromStdString(json::dump(favoritesJson)));
    put(store_keys::kFollowStates, encodeFollowStates(states));
    put(store_keys::kHistory, QByteArray::fromStdString(json::dump(historyJson)));
    put(store_keys::kLanRecords, QByteArray::fromStdString(document.text()));
    return values;
}

// The longest stretch of UI-thread CPU time between two waits of its event loop: the longest block an
// operation itself causes, whatever else the machine runs.
class SliceMeter
{
public:
    SliceMeter()
    {
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        m_awake = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [this] { m_start = threadCpuMs(); });
        m_blocking = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] {
            if (m_running)
                m_longest = std::max(m_longest, threadCpuMs() - m_start);
        });
    }
    // A meter left connected would write into whatever later takes its place on the stack.
    ~SliceMeter()
    {
        QObject::disconnect(m_awake);
        QObject::disconnect(m_blocking);
    }
    SliceMeter(const SliceMeter &) = delete;
    SliceMeter &operator=(const SliceMeter &) = delete;
    void start()
    {
        m_longest = 0;
        m_start = threadCpuMs();
        m_running = true;
    }
    double stopMs()
    {
        m_running = false;
        return std::max(m_longest, threadCpuMs() - m_start);
    }

private:
    QMetaObject::Connection m_awake;
    QMetaObject::Connection m_blocking;
    bool m_running = false;
    double m_start = 0;
    double m_longest = 0;
};

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline double least(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

inline double most(const std::vector<double> &values)
{
    return *std::max_element(values.begin(), values.end());
}

// The floor does the commit's two pieces of work, each on a pool thread as the commit does, with nothing around
// them: the record's encoding, then the file's encoding and its whole-file write.
inline double floorMs(const QString &path, const SnapshotValues &values)
{
    QElapsedTimer timer;
    timer.start();
    const QByteArray record = QtConcurrent::run(&LocalSnapshot::encode, values).result();
    QtConcurrent::run([&] {
        PreferenceMap map;
        map.insert(LocalSnapshot::kKey, PreferenceValue::fromUtf8(record));
        const QByteArray bytes = PreferencesFile::encode(map);
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() || !file.commit())
            std::fprintf(stderr, "floor write failed\n");
    }).waitForFinished();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace bench
