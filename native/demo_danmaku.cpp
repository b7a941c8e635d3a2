/*
 * Makes up the danmaku comments of one time window of an episode, together with malformed entries
 * that test its reader. Times, texts and order all come from hashes of the episode and the window
 * start, so the same arguments give the same list each time. Regular comments are built first, odd
 * ones join them if the page has room, and sorting by hash mixes the two before a duplicate id is
 * slipped in.
 */
#include "demo_danmaku.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace demo {

namespace {

const std::array kComments = {"好看！", "前方高能", "这男主太帅了", "哈哈哈哈哈", "终于等到这一集", "催更催更",
                              "演技在线", "反转来了", "女主好飒", "这段我看了三遍", "打卡", "名场面",
                              "笑死我了", "心疼女主", "爽！", "下一集在哪"};

} // namespace

// Needs `perWindow` to be at least 1, since the first comment's id is used for the odd entries;
// DemoControls::apply clamps its setting to that.
Json danmakuComments(const std::string &episode, std::int64_t startMs, std::int64_t nextMs, int perWindow)
{
    const std::uint64_t seed = hashText(episode) ^ static_cast<std::uint64_t>(startMs);
    const std::int64_t span = nextMs - startMs;

    std::vector<std::pair<std::uint64_t, Json>> items;
    for (int i = 0; i < perWindow; ++i) {
        // Each comment gets its own slice of the window and a hashed offset inside it. For 0 to
        // 30000 ms and 18 comments a slice is 1666 ms, so comment 1 falls between 1666 and 3331.
        // The maximum with 1 avoids a modulo by zero when the window has fewer milliseconds than
        // comments.
        const std::int64_t at = startMs + span * i / perWindow
            + static_cast<std::int64_t>(mix(seed + std::uint64_t(i)) % std::uint64_t(std::max<std::int64_t>(1, span / perWindow)));
        const std::string id = episode + "-" + std::to_string(at) + "-" + std::to_string(i);
        items.emplace_back(mix(seed ^ std::uint64_t(i)),
                           Json{{"id", id}, {"text", kComments[mix(seed * 31 + std::uint64_t(i)) % kComments.size()]}, {"timeMs", at}});
    }
    // What a real feed also carries, and the reader drops or cleans.
    const std::string first = items.front().second["id"].get<std::string>();
    const std::vector<Json> odd = {
        Json("坏数据"),
        Json{{"id", ""}, {"text", "空编号"}, {"timeMs", startMs}},
        Json{{"id", first + "-t"}, {"text", "时间是文本"}, {"timeMs", std::to_string(startMs)}},
        Json{{"id", first + "-c"}, {"text", "\x01 \x02  "}, {"timeMs", startMs + 2}},
        Json{{"id", first + "-late"}, {"text", "超出窗口"}, {"timeMs", nextMs}},
        Json{{"id", std::string(121, 'd')}, {"text", "编号过长"}, {"timeMs", startMs + 3}},
        Json{{"id", first + "-n"}, {"text", "换行\n弹幕"}, {"timeMs", startMs + span / 2}},
        Json{{"id", first + "-long"}, {"text", std::string(200, 'x')}, {"timeMs", startMs + span / 3}},
    };
    // Only where they leave the page's real comments inside the 90 entries the reader takes.
    const bool withOdd = std::size_t(perWindow) + odd.size() + 1 <= std::size_t(kMaxDanmakuPerWindow);
    // The 8 odd entries and the duplicate need 9 places, so they appear up to 81 comments per
    // window; 18 comments make a list of 27.
    if (withOdd)
        for (std::size_t i = 0; i < odd.size(); ++i)
            items.emplace_back(mix(seed + 1000 + i), odd[i]);
    // Compares the hashes only, so the list is not in time order.
    std::stable_sort(items.begin(), items.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    Json list = Json::array();
    for (auto &entry : items) {
        // Checked before the move below empties the entry. One odd entry is a bare string, on
        // which looking up "id" would throw, hence the object test first.
        const bool original = entry.second.is_object() && entry.second["id"] == first;
        list.push_back(std::move(entry.second));
        // A repeated id after the original, which the reader must skip.
        if (original && withOdd)
            list.push_back(Json{{"id", first}, {"text", "重复编号"}, {"timeMs", startMs + 1}});
    }
    return list;
}

} // namespace demo
