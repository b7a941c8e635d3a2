/*
 * Builds a made-up drama catalogue from a fixed seed and runs pretend source jobs over it. Titles
 * are planned once, each drama is then generated from its index, and Catalogue::build() replays a
 * few option counters into an immutable list that the query methods read. DemoLibrary guards those
 * options, the current job and the served pages with one mutex, and keeps most of that in
 * library.json. Jobs have no thread: a call that passes the current time settles a job whose time
 * is up, which changes the options and rebuilds the catalogue. load() comes first, since it builds
 * the first catalogue.
 */
#include "demo_catalog.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>

namespace demo {

namespace {

// The first kBaseCount entries of planned() are the base list and the entries after them the
// reserve, so this number is also the index of the first reserved drama.
constexpr int kBaseCount = 150;
// A finished drama of many episodes, its last ones VIP, on the first page.
constexpr int kLongDrama = 8;
constexpr int kLongEpisodes = 1234;
// Leaves 1234 - 34 = 1200 free episodes, so chapter() marks 1201 to 1234 as VIP.
constexpr int kLongVipTail = 34;
// Beside it, a finished drama whose every episode is VIP, and one whose detail lists two numbers twice.
constexpr int kAllVipDrama = 9;
constexpr int kRepeatingDrama = 10;
constexpr int kSmallDramaEpisodes = 12;
// A drama whose episodes do not all share one encoding, for merging.
constexpr int kMixedDrama = 12;
constexpr int kMixedEpisodes = 8;
// Titles, ids and records all derive from this seed; a new value replaces the whole catalogue, ids
// included.
constexpr std::uint64_t kSeed = 0x6b61766c696e3031ULL;

// Each DramaKind used here needs at least one entry, because categoryFor() picks among the matches
// and cannot pick from none.
const std::vector<Category> kCategories = {
    {"1001", "都市", DramaKind::Real},    {"1002", "古装", DramaKind::Real},
    {"1003", "甜宠", DramaKind::Real},    {"1004", "逆袭", DramaKind::Real},
    {"1005", "悬疑", DramaKind::Real},    {"1006", "战神", DramaKind::Real},
    {"1007", "穿越", DramaKind::Real},    {"1008", "萌宝", DramaKind::Real},
    {"2001", "漫剧", DramaKind::Comic},   {"2002", "玄幻漫剧", DramaKind::Comic},
    {"3001", "AI短剧", DramaKind::Ai},    {"3002", "AI漫剧", DramaKind::Ai},
    {"3003", "AI换脸", DramaKind::Ai},
};

const std::array kLeads = {"闪婚后", "重生后", "离婚后", "退婚后", "下山后", "觉醒后", "穿书后", "被弃后", "入赘后", "归来后"};
const std::array kSubjects = {"总裁", "战神", "神医", "千金", "萌宝", "王妃", "女帝", "赘婿", "师尊", "首富"};
const std::array kEndings = {"他慌了", "杀疯了", "掉马了", "宠上天", "不装了", "逆袭了", "求复合", "封神了", "火了", "躺赢了"};
const std::array kPlaces = {"龙城", "江城", "都市", "九州", "盛京", "云海", "青州", "天穹", "北境", "南疆"};
const std::array kRoles = {"战神", "神医", "狂龙", "女帝", "至尊", "剑仙", "医仙", "龙婿", "天师", "毒妃"};
const std::array kRoleEnds = {"", "归来", "传", "出山", "无双"};
const std::array kWorlds = {"末世", "修仙界", "异世界", "古代", "星际", "豪门", "仙门", "深宫"};
const std::array kJobs = {"神豪", "掌门", "城主", "厨神", "县令", "大佬", "管家", "团宠"};
const std::array kTags = {"爽文", "反转", "虐恋", "甜宠", "复仇", "豪门", "穿越", "重生", "萌宝", "战神",
                          "神医", "逆袭", "古风", "悬疑", "搞笑", "热血", "治愈", "女频", "男频"};
const std::array kPlots = {
    "一场意外让命运彻底改变，隐藏多年的身份终于揭开。",
    "被所有人看不起的小人物，一夜之间手握逆天底牌。",
    "契约婚姻从互相嫌弃开始，却在朝夕相处中动了真心。",
    "重回十年前，这一次绝不再让亲人受半点委屈。",
    "家族危机之下挺身而出，以一己之力扭转乾坤。",
    "误会与真相层层反转，每一集都有新的惊喜。",
};
const std::array kEpisodeNames = {"初遇", "误会", "真相", "反击", "重逢", "危机", "转机", "决战", "告白", "归来"};

// Seasons already in the base list, and the season an update job publishes later.
struct Series {
    const char *base;
    std::vector<const char *> seasons; // full titles, first season first
    const char *next;
    DramaKind kind;
};

// The order inside seasons matters: planned() walks it backwards to put later seasons nearer the
// top. The title in next stays out of the base list but is reserved from the start, so no invented
// title can take it.
const std::vector<Series> kSeries = {
    {"天下第一神医", {"天下第一神医", "天下第一神医第二季"}, "天下第一神医第三季", DramaKind::Real},
    {"龙王殿", {"龙王殿", "龙王殿 第二季", "龙王殿第3季"}, "龙王殿第四季", DramaKind::Real},
    {"千金归来", {"千金归来", "千金归来第2部"}, "千金归来第3部", DramaKind::Real},
    {"我的女帝老婆", {"我的女帝老婆", "我的女帝老婆 第二季！"}, "我的女帝老婆第三季", DramaKind::Comic},
    {"末世求生指南", {"末世求生指南"}, "末世求生指南第二季", DramaKind::Ai},
};

// One title waiting to become a drama. Without forcedKind the kind given here is ignored and
// makeDrama() rolls one.
struct Planned {
    std::string title;
    DramaKind kind = DramaKind::Real;
    bool forcedKind = false;
};

// A counter passed through mix(). Each draw moves the state on by one, so adding, removing or
// reordering a draw changes every later value from the same generator.
class Random
{
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next() { return mix(m_state++); }
    // The bound must be above zero, since it is the divisor; the result runs from 0 to bound - 1.
    int below(int bound) { return static_cast<int>(next() % static_cast<std::uint64_t>(bound)); }
    template<typename Array>
    const char *pick(const Array &array) { return array[static_cast<std::size_t>(below(int(array.size())))]; }

private:
    std::uint64_t m_state;
};

// Draws titles until one is new to taken, and records it there. The default of -1 counts away from
// zero, so it keeps trying until it succeeds; a positive count gives up after that many tries and
// returns an empty string.
std::string inventTitle(Random &random, std::set<std::string> &taken, int attempts = -1)
{
    for (; attempts != 0; --attempts) {
        std::string title;
        switch (random.below(3)) {
        case 0:
            title = std::string(random.pick(kLeads)) + (random.below(4) == 0 ? "，" : "") + random.pick(kSubjects)
                + random.pick(kEndings);
            break;
        case 1:
            title = std::string(random.pick(kPlaces)) + random.pick(kRoles) + random.pick(kRoleEnds);
            break;
        default:
            title = std::string("我在") + random.pick(kWorlds) + "当" + random.pick(kJobs);
            break;
        }
        if (taken.insert(title).second)
            return title;
    }
    return {};
}

// Base titles first (the series seasons spread among them), then the reserve that update jobs publish.
const std::vector<Planned> &planned()
{
    static const std::vector<Planned> all = [] {
        Random random(kSeed);
        std::set<std::string> taken;
        std::vector<Planned> base;
        std::vector<Planned> seasons;
        for (const Series &series : kSeries) {
            // All titles of the series go into taken before anything is invented, so an invented
            // title cannot repeat a season, not even an unpublished one.
            taken.insert(series.base);
            for (const char *title : series.seasons) {
                seasons.push_back({title, series.kind, true});
                taken.insert(title);
            }
            taken.insert(series.next);
        }
        // The seasons count towards the base: ten of them leave 140 titles to invent.
        const int invented = kBaseCount - static_cast<int>(seasons.size());
        for (int i = 0; i < invented; ++i)
            base.push_back({inventTitle(random, taken), DramaKind::Real, false});
        // Seasons at fixed spots past the first page's special dramas, in publication order (later seasons nearer
        // the top, as newer).
        int spot = 11;
        // The spots are 11, 24, 37 and so on up to 128. Each insertion lies below the earlier
        // ones, so a season already placed keeps its index. Walking backwards puts a third season
        // above the second and the second above the first.
        for (auto it = seasons.rbegin(); it != seasons.rend(); ++it) {
            base.insert(base.begin() + spot, *it);
            spot += 13;
        }
        std::vector<Planned> result = base;
        for (const Series &series : kSeries)
            result.push_back({series.next, series.kind, true});
        for (int i = 0; i < 7; ++i)
            result.push_back({inventTitle(random, taken), DramaKind::Real, false});
        return result;
    }();
    return all;
}

// Titles of the dramas past the built-in list: the word lists hold about 2,500 titles, so a title the list has
// run out of takes the drama's number after a few tries.
std::vector<std::string> extraTitles(int count)
{
    std::set<std::string> taken;
    // The reserve is included too, so an extra drama cannot carry a title that an update publishes
    // later.
    for (const Planned &plan : planned())
        taken.insert(plan.title);
    // A seed of its own keeps this stream apart from the one planned() uses.
    Random random(kSeed ^ 0x65787472ULL);
    std::vector<std::string> titles;
    titles.reserve(static_cast<std::size_t>(std::max(0, count)));
    for (int i = 0; i < count; ++i) {
        std::string title = inventTitle(random, taken, 8);
        // The number is unique to each i, so these titles need no check against taken. The first
        // extra drama would get 151.
        if (title.empty())
            title = std::string(random.pick(kPlaces)) + random.pick(kRoles) + "·" + std::to_string(kBaseCount + i + 1);
        titles.push_back(std::move(title));
    }
    return titles;
}

// Counts in years that start in March, which puts the leap day last. Day 0 gives z = 738826, era
// 5, yoe 22 and doy 306, so mp is 10 and the date is 2023-01-01. The plain division for era needs
// z not to be negative, which holds here, as makeDrama() passes 0 to 999.
std::string civilDate(int daysSince2023)
{
    // Howard Hinnant's days-to-civil, shifted to 2023-01-01.
    int z = daysSince2023 + 19358 + 719468;
    const int era = z / 146097;
    const int doe = z - era * 146097;
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    const int day = doy - (153 * mp + 2) / 5 + 1;
    const int month = mp < 10 ? mp + 3 : mp - 9;
    // January and February end a March-based year, so they belong to the next calendar year.
    const int year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
    return buffer;
}

// Shortens a count to one decimal place: 9999 stays as it is, 12345 becomes 1.2万 and 123456789
// becomes 1.2亿.
std::string wanText(long long value)
{
    char buffer[32];
    if (value >= 100000000LL)
        std::snprintf(buffer, sizeof buffer, "%.1f亿", static_cast<double>(value) / 1e8);
    else if (value >= 10000)
        std::snprintf(buffer, sizeof buffer, "%.1f万", static_cast<double>(value) / 1e4);
    else
        std::snprintf(buffer, sizeof buffer, "%lld", value);
    return buffer;
}

// Uses one draw. The reference points into kCategories, so it outlives the call.
const Category &categoryFor(DramaKind kind, Random &random)
{
    std::vector<const Category *> matching;
    for (const Category &category : kCategories)
        if (category.kind == kind)
            matching.push_back(&category);
    return *matching[static_cast<std::size_t>(random.below(int(matching.size())))];
}

// Writes the two JSON forms of a drama from the same values. The full record has every key, with
// null or an empty string for what is unknown, and matches() and unknownVip() rely on that. The
// brief one leaves keys out. Both copy the numbers from drama, so a later change to drama must be
// written into them as well, as growEpisodes() does.
void writeRecords(DemoDrama &drama, const std::string &description, const std::string &category,
                  const Json &heat, const Json &views, const std::string &onlineDate, const Json &tags,
                  const std::string &releaseStatus, std::optional<bool> vip, unsigned gaps, bool metadataFilled)
{
    const std::string cover = drama.poster < 0 ? std::string()
        : "https://p.hongguo.demo.invalid/cover/" + drama.sourceId + (drama.heicCover ? ".heic" : ".jpg");
    // A missing date stays hidden until the metadata has been filled in.
    const bool dateKnown = metadataFilled || !drama.onlineDateMissing;
    const auto vipValue = [&] { return vip ? Json(*vip) : Json(nullptr); };

    Json full = Json::object();
    full["id"] = drama.id();
    full["source"] = kSource;
    full["sourceId"] = drama.sourceId;
    full["title"] = drama.title;
    full["description"] = description;
    full["cover"] = cover;
    full["episodes"] = drama.episodes;
    full["category"] = category;
    // An unknown VIP flag is null until the metadata is filled in; then it is worked out from
    // whether some available episode is not free.
    full["vip"] = metadataFilled && !vip ? Json(drama.freeEpisodes < drama.available) : vipValue();
    full["heat"] = heat;
    full["views"] = views;
    full["onlineDate"] = dateKnown ? onlineDate : std::string();
    full["tags"] = tags;
    full["releaseStatus"] = releaseStatus;
    drama.full = std::move(full);

    // A listing leaves things out: the gaps bits drop description, views, heat, category and episode count.
    Json brief = Json::object();
    brief["id"] = drama.id();
    brief["source"] = kSource;
    brief["sourceId"] = drama.sourceId;
    brief["title"] = drama.title;
    if (!(gaps & 1u))
        brief["description"] = description;
    if (drama.poster >= 0)
        brief["cover"] = cover;
    if (!(gaps & 16u))
        brief["episodes"] = drama.episodes;
    if (!(gaps & 8u) && !category.empty())
        brief["category"] = category;
    // Copied from the full record, so this has to come after drama.full is set. An unknown flag
    // has no key at all here, where the full record holds null.
    if (vip || metadataFilled)
        brief["vip"] = drama.full["vip"];
    if (!(gaps & 4u))
        brief["heat"] = heat;
    if (!(gaps & 2u))
        brief["views"] = views;
    if (dateKnown)
        brief["onlineDate"] = onlineDate;
    brief["tags"] = tags;
    if (!releaseStatus.empty())
        brief["releaseStatus"] = releaseStatus;
    drama.brief = std::move(brief);
}

// Makes the drama for one index. The generator is seeded from the index alone, so a drama does not
// depend on how many others are built, and metadataFilled only affects what writeRecords() shows.
// Indices 0 to 5 and a few after them are fixed special cases. Their overrides follow the draws
// they replace, and writeRecords() comes last so that the records see the final values.
DemoDrama makeDrama(int index, const Planned &plan, bool metadataFilled)
{
    Random random(mix(kSeed ^ (static_cast<std::uint64_t>(index) * 0x9e37ULL)));
    DemoDrama drama;
    char id[24];
    // The prefix and 17 zero-padded digits make 19 characters, which with the terminator fit the
    // buffer.
    std::snprintf(id, sizeof id, "73%017llu",
                  static_cast<unsigned long long>(random.next() % 100000000000000000ULL));
    drama.sourceId = id;
    drama.title = plan.title;

    const int kindRoll = random.below(10);
    // An unforced kind is Real six times in ten, Comic twice and Ai twice.
    drama.kind = plan.forcedKind ? plan.kind : kindRoll < 6 ? DramaKind::Real : kindRoll < 8 ? DramaKind::Comic : DramaKind::Ai;
    if (index < 6)
        drama.kind = DramaKind::Real;
    const Category &category = categoryFor(drama.kind, random);
    // The index test comes first, so the first six dramas skip this draw and their later values
    // come from earlier in the stream. An uncategorised drama still used the draw for its category
    // above.
    const bool uncategorised = index >= 6 && random.below(25) == 0;
    drama.categoryId = uncategorised ? std::string() : category.id;

    drama.episodes = 12 + random.below(109);
    const bool ongoing = random.below(5) == 0;
    // An ongoing drama always has fewer episodes available than planned, which is how build()
    // finds it. With 60 planned, 35 to 55 are out; with 12, the lower limit of 6 still stays below
    // the total.
    drama.available = ongoing ? std::max(6, drama.episodes - 5 - random.below(drama.episodes / 3 + 1)) : drama.episodes;
    const int vipRoll = random.below(20);
    const bool vipDrama = vipRoll < 7;
    std::optional<bool> vip;
    // Rolls 0 to 6 are VIP and 7 to 17 are not. Rolls 18 and 19 leave the flag unset, except for
    // the first six dramas, which always have one.
    if (vipRoll < 18 || index < 6)
        vip = vipDrama;
    // A VIP drama has 8 to 12 free episodes, or fewer when fewer are available.
    drama.freeEpisodes = vipDrama ? std::min(drama.available, 8 + random.below(5)) : drama.available;
    drama.chapterShape = index < 6 ? 0 : random.below(4);
    drama.pool = random.below(2);
    drama.poster = random.below(24);
    drama.onlineDateMissing = index >= 6 && random.below(7) == 0;

    switch (index) {
    case 0: drama.media = MediaKind::Aes; break;
    case 1: drama.media = MediaKind::Cenc; break;
    case 2: drama.media = MediaKind::Mp4; break;
    case 3: drama.brokenFirstRoute = true; break;
    case 4: drama.heicCover = true; break;
    case 5: drama.poster = -1; break;
    // After the first plain drama, which tests play as one.
    case 7:
        // Announced but without an episode. build() checks this flag so that updates do not add
        // episodes to it.
        drama.announcedOnly = true;
        drama.available = 0;
        drama.freeEpisodes = 0;
        break;
    default: break;
    }

    const long long heatValue = 3000 + static_cast<long long>(random.next() % 9000000ULL);
    // Keeps the plain number for board(), because the heat in the records may be rounded text.
    drama.heatRank = static_cast<int>(heatValue);
    const int heatForm = random.below(20);
    // One drama in twenty gives its heat as a number rather than text, and about one in fifteen
    // does so for views, so a reader of these records has to accept both.
    const Json heat = heatForm == 0 ? Json(heatValue) : Json(wanText(heatValue));
    const long long viewsValue = heatValue * (20 + random.below(200));
    const Json views = random.below(15) == 0 ? Json(viewsValue) : Json(wanText(viewsValue) + "次播放");
    const std::string onlineDate = civilDate(random.below(1000));
    drama.onlineDate = onlineDate;

    Json tags = Json::array();
    tags.push_back(random.pick(kTags));
    for (int extra = random.below(3); extra > 0; --extra) {
        const std::string tag = random.pick(kTags);
        // A tag drawn twice is dropped, so a drama has one to three different tags.
        if (std::find(tags.begin(), tags.end(), Json(tag)) == tags.end())
            tags.push_back(tag);
    }

    const std::string description = drama.title + "：" + random.pick(kPlots);
    const int statusRoll = random.below(20);
    std::string releaseStatus = ongoing ? "ongoing" : statusRoll < 2 ? "" : statusRoll < 3 ? "unknown" : "finished";
    unsigned gaps = 0;
    if (index >= 6) {
        const int gapRoll = random.below(30);
        // Eight rolls in thirty leave out one field. The remainder is taken before the shift, so
        // rolls 0 to 7 give bits 1, 2, 4, 8, 16, 1, 2, 4.
        if (gapRoll < 8)
            gaps = 1u << gapRoll % 5;
    }
    // Episodes and available are set equal here and in the two blocks below, so these dramas never
    // count as ongoing, even if the draw above said so.
    if (index == kLongDrama) {
        drama.media = MediaKind::Tiny;
        drama.episodes = kLongEpisodes;
        drama.available = kLongEpisodes;
        drama.freeEpisodes = kLongEpisodes - kLongVipTail;
        drama.chapterShape = 0;
        releaseStatus = "finished";
        vip = true;
        gaps = 0;
    }
    if (index == kAllVipDrama || index == kRepeatingDrama) {
        drama.media = MediaKind::Pool;
        drama.episodes = kSmallDramaEpisodes;
        drama.available = kSmallDramaEpisodes;
        drama.freeEpisodes = index == kAllVipDrama ? 0 : kSmallDramaEpisodes;
        drama.chapterShape = 0;
        drama.announcedOnly = false;
        releaseStatus = "finished";
        vip = index == kAllVipDrama;
        gaps = 0;
        // chapters() adds these numbers again at the end, so twelve episodes give a list of
        // fourteen.
        if (index == kRepeatingDrama)
            drama.repeated = {3, 6};
    }
    if (index == kMixedDrama) {
        drama.media = MediaKind::Mixed;
        drama.episodes = kMixedEpisodes;
        drama.available = kMixedEpisodes;
        drama.freeEpisodes = kMixedEpisodes;
        drama.chapterShape = 0;
        drama.announcedOnly = false;
        releaseStatus = "finished";
        vip = false;
        gaps = 0;
    }
    writeRecords(drama, description, uncategorised ? std::string() : category.name, heat, views, onlineDate, tags,
                 releaseStatus, vip, gaps, metadataFilled);
    return drama;
}

// Publishes more episodes of a running drama and raises the total once they pass it: 38 of 40 plus
// 3 becomes 41 of 41. The limit of 120 is also the highest total makeDrama() draws for an ordinary
// drama; a drama that already had more would be cut down to it.
void growEpisodes(DemoDrama &drama, int added)
{
    drama.available = std::min(120, drama.available + added);
    drama.episodes = std::max(drama.episodes, drama.available);
    if (drama.freeEpisodes > drama.available)
        drama.freeEpisodes = drama.available;
    // A brief record that leaves out the episode count keeps leaving it out.
    for (Json *record : {&drama.full, &drama.brief})
        if (record->contains("episodes"))
            (*record)["episodes"] = drama.episodes;
}

// Ignores case for the letters A to Z only, so "ai" finds "AI"; other bytes must be equal. An
// empty needle matches everything.
bool contains(std::string_view haystack, std::string_view needle)
{
    if (needle.empty())
        return true;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                       [&](char a, char b) { return lower(a) == lower(b); })
        != haystack.end();
}

// Searches title, tags and description. It reads the full record because the brief one may lack
// the description.
bool matches(const DemoDrama &drama, std::string_view query)
{
    if (contains(drama.title, query))
        return true;
    for (const Json &tag : drama.full["tags"])
        if (contains(tag.get_ref<const std::string &>(), query))
            return true;
    return contains(drama.full["description"].get_ref<const std::string &>(), query);
}

} // namespace

const std::vector<Category> &Catalogue::categories()
{
    return kCategories;
}

// How many updates can still bring a new drama, counted from none: 162 - 150 = 12.
int Catalogue::reserveSize()
{
    return static_cast<int>(planned().size()) - kBaseCount;
}

// Replays the whole history from the options: the base list, then each update in turn, then the
// extra dramas. The same options give the same catalogue, so only the counters need saving. The
// base list is always complete, even when size is below it, and published dramas come on top of
// size.
std::shared_ptr<const Catalogue> Catalogue::build(const Options &options)
{
    auto catalogue = std::make_shared<Catalogue>();
    catalogue->m_options = options;
    const auto &all = planned();
    std::vector<DemoDrama> base;
    base.reserve(all.size());
    for (int i = 0; i < kBaseCount; ++i)
        base.push_back(makeDrama(i, all[static_cast<std::size_t>(i)], options.metadataFilled));

    // Each update publishes the next reserved drama on top and three more episodes of one running drama.
    std::vector<std::size_t> ongoing;
    for (std::size_t i = 0; i < base.size(); ++i)
        if (base[i].available < base[i].episodes && !base[i].announcedOnly)
            ongoing.push_back(i);
    std::vector<DemoDrama> published;
    for (int update = 0; update < options.updates; ++update) {
        // Updates beyond the reserve publish nothing new but still add episodes.
        if (update < reserveSize()) {
            const int index = kBaseCount + update;
            published.push_back(makeDrama(index, all[static_cast<std::size_t>(index)], options.metadataFilled));
        }
        // The running dramas take turns: with three of them, updates 0 to 4 go to the first,
        // second, third, first and second.
        if (!ongoing.empty())
            growEpisodes(base[ongoing[static_cast<std::size_t>(update) % ongoing.size()]], 3);
    }
    // Reversed, so the latest published drama stands first.
    catalogue->m_dramas.assign(published.rbegin(), published.rend());
    for (DemoDrama &drama : base)
        catalogue->m_dramas.push_back(std::move(drama));
    // Numbered after the reserve, so that their records never change when the reserve is published.
    const std::vector<std::string> titles = extraTitles(options.size - kBaseCount);
    for (std::size_t i = 0; i < titles.size(); ++i) {
        // Counts from the end of planned(), not from the number already published, so the first
        // extra drama is index 162 whatever updates says.
        const int index = static_cast<int>(all.size() + i);
        catalogue->m_dramas.push_back(makeDrama(index, Planned{titles[i], DramaKind::Real, false}, options.metadataFilled));
    }
    return catalogue;
}

// Compares every drama in turn and returns null when none matches. The pointer is valid only while
// the catalogue lives, so the caller has to hold its shared_ptr.
const DemoDrama *Catalogue::find(std::string_view sourceId) const
{
    for (const DemoDrama &drama : m_dramas)
        if (drama.sourceId == sourceId)
            return &drama;
    return nullptr;
}

// Finds the drama a request means, by sourceId first and otherwise by an id made of the source
// name, a colon and the sourceId. An id with another prefix counts as not found.
const DemoDrama &Catalogue::resolve(const Json &drama) const
{
    std::string sourceId = textArg(drama, "sourceId");
    if (sourceId.empty()) {
        const std::string id = textArg(drama, "id");
        const std::string prefix = std::string(kSource) + ":";
        if (id.rfind(prefix, 0) == 0)
            sourceId = id.substr(prefix.size());
    }
    const DemoDrama *found = sourceId.empty() ? nullptr : find(sourceId);
    // fail() must not return, as the next statement dereferences the pointer.
    if (found == nullptr)
        fail("未找到该短剧，可能已下架", "not_found");
    return *found;
}

// An empty category or query means no such filter; when both are given, both must match. The
// result keeps the catalogue order. Uncategorised dramas have an empty categoryId, so they appear
// only when no category is asked for.
std::vector<const DemoDrama *> Catalogue::select(std::string_view categoryId, std::string_view query) const
{
    std::vector<const DemoDrama *> result;
    for (const DemoDrama &drama : m_dramas) {
        if (!categoryId.empty() && drama.categoryId != categoryId)
            continue;
        if (!query.empty() && !matches(drama, query))
            continue;
        result.push_back(&drama);
    }
    return result;
}

std::vector<const DemoDrama *> Catalogue::ofKind(DramaKind kind) const
{
    std::vector<const DemoDrama *> result;
    for (const DemoDrama &drama : m_dramas)
        if (drama.kind == kind)
            result.push_back(&drama);
    return result;
}

// Gives the 50 hottest dramas of a board, or an empty list for an unknown board id.
std::vector<const DemoDrama *> Catalogue::board(std::string_view boardId) const
{
    std::vector<const DemoDrama *> result;
    if (boardId == "hongguo-hot") {
        for (const DemoDrama &drama : m_dramas)
            result.push_back(&drama);
    } else if (boardId == "hongguo-real") {
        result = ofKind(DramaKind::Real);
    } else if (boardId == "hongguo-comic") {
        result = ofKind(DramaKind::Comic);
    } else if (boardId == "hongguo-ai") {
        result = ofKind(DramaKind::Ai);
    } else {
        return result;
    }
    // A stable sort, so dramas of equal heat keep their catalogue order.
    std::stable_sort(result.begin(), result.end(),
                     [](const DemoDrama *a, const DemoDrama *b) { return a->heatRank > b->heatRank; });
    if (result.size() > 50)
        result.resize(50);
    return result;
}

// Builds one episode entry in the form the drama's chapterShape calls for. Numbers start at 1, and
// the range is not checked here; chapters() keeps to what is available.
Json Catalogue::chapter(const DemoDrama &drama, int number) const
{
    const bool vip = number > drama.freeEpisodes;
    const std::string id = drama.sourceId + "_" + std::to_string(number);
    // The names repeat every ten episodes: episode 12 takes entry 2, and episode 10 takes entry 0.
    const std::string name = kEpisodeNames[static_cast<std::size_t>(number) % kEpisodeNames.size()];
    Json chapter = Json::object();
    chapter["id"] = id;
    // The source has changed its chapter format over the years; old dramas keep theirs.
    switch (drama.chapterShape) {
    case 0:
        chapter["title"] = "第" + std::to_string(number) + "集";
        chapter["currentEpisode"] = number;
        chapter["vip"] = vip;
        chapter["duration"] = 60;
        break;
    // Has no title, gives the number as text and mentions vip only when it is true.
    case 1:
        chapter["currentEpisode"] = std::to_string(number);
        if (vip)
            chapter["vip"] = true;
        break;
    // Has no currentEpisode; the number stands only at the front of the title, as in "12. 真相".
    case 2:
        chapter["title"] = std::to_string(number) + ". " + name;
        chapter["vip"] = vip;
        break;
    // Takes shape 3. Here vip is text and locked is the real boolean.
    default:
        chapter["title"] = "第" + std::to_string(number) + "集 " + name;
        chapter["currentEpisode"] = number;
        chapter["vip"] = vip ? "true" : "false";
        chapter["locked"] = vip;
        break;
    }
    return chapter;
}

Json Catalogue::chapters(const DemoDrama &drama) const
{
    Json list = Json::array();
    for (int number = 1; number <= drama.available; ++number)
        list.push_back(chapter(drama, number));
    // A source that republished an episode lists it again under an id of its own.
    for (const int number : drama.repeated) {
        if (number > drama.available)
            continue;
        Json again = chapter(drama, number);
        // The suffix keeps the id different from the first listing, while currentEpisode stays the
        // same.
        again["id"] = again["id"].get<std::string>() + "r";
        again["title"] = "第" + std::to_string(number) + "集（重制）";
        list.push_back(std::move(again));
    }
    return list;
}

// Falls to zero once the metadata is filled in, because writeRecords() then leaves no null flag.
int Catalogue::unknownVip() const
{
    int count = 0;
    for (const DemoDrama &drama : m_dramas)
        if (drama.full["vip"].is_null())
            ++count;
    return count;
}

// Rounds the base list up to whole pages and holds the last two back; each extra page gives one of
// them back. Extra and published dramas are not counted.
int Catalogue::pages() const
{
    return (kBaseCount + kPageSize - 1) / kPageSize - 2 + m_options.extraPages;
}

bool Catalogue::hasMorePages() const
{
    // The 2 here, the 2 subtracted in pages() and the upper limit in loadLocked() belong together
    // and must change together.
    return m_options.extraPages < 2;
}

// The library and its source jobs.

namespace {

struct Stage {
    const char *operation;
    int steps;
};

const std::array kSourceJobs = {Stage{"update", 6},      Stage{"more", 3},         Stage{"metadata", 4},
                                Stage{"vipMetadata", 4}, Stage{"check", 4},        Stage{"checkCatalog", 2},
                                Stage{"retrySave", 1}};

} // namespace

// Returns 0 for an operation that is not in the table, so the result also tells whether a name is
// known.
int DemoLibrary::jobSteps(const std::string &operation)
{
    for (const Stage &stage : kSourceJobs)
        if (operation == stage.operation)
            return stage.steps;
    return 0;
}

// The folder must be set before loadLocked() reads from it, and the rebuild comes last so that it
// sees both the stored options and the given size.
void DemoLibrary::load(const fs::path &folder, int size)
{
    const std::lock_guard lock(m_mutex);
    m_folder = folder;
    loadLocked();
    m_options.size = size;
    rebuildLocked();
}

// Rebuilds only when the size really changes, since a rebuild generates every drama again.
void DemoLibrary::resize(int size)
{
    const std::lock_guard lock(m_mutex);
    if (m_options.size != size) {
        m_options.size = size;
        rebuildLocked();
    }
}

// Settles first, so a job whose time has run out already shows in the result. A later rebuild
// swaps in another catalogue and leaves this one intact for whoever still holds it.
std::shared_ptr<const Catalogue> DemoLibrary::catalogue(std::int64_t now)
{
    const std::lock_guard lock(m_mutex);
    settleLocked(now);
    return m_catalogue;
}

Json DemoLibrary::status(std::int64_t now)
{
    const std::lock_guard lock(m_mutex);
    settleLocked(now);
    return statusLocked(now);
}

// Starts a job unless one is still running; a finishedAt of 0 means running. Nothing is done yet,
// as the effect comes in settleLocked() once steps times stepMs have passed. stepMs must not be
// zero, because statusLocked() divides by it.
Json DemoLibrary::startJob(const std::string &operation, const std::string &sample, int steps, std::int64_t stepMs,
                           std::int64_t now)
{
    const std::lock_guard lock(m_mutex);
    settleLocked(now);
    if (m_job && m_job->finishedAt == 0)
        fail("站源任务正在进行，请稍后再试", "busy");
    SourceJob job;
    job.operation = operation;
    job.sample = sample.empty() ? m_catalogue->dramas().front().title : sample;
    job.startedAt = now;
    job.total = steps;
    job.stepMs = stepMs;
    m_job = job;
    return statusLocked(now);
}

Json DemoLibrary::cancelJob(std::int64_t now)
{
    const std::lock_guard lock(m_mutex);
    // Settling first lets a job whose time was already up count as finished, not cancelled. A
    // cancelled job leaves the options as they were, because only settleLocked() applies its
    // effect.
    settleLocked(now);
    if (m_job && m_job->finishedAt == 0) {
        m_job->finishedAt = now;
        m_job->cancelled = true;
        m_job->stage = "已停止";
        saveLocked();
    }
    return statusLocked(now);
}

// Remembers the highest page delivered for a category and when it was last asked for. The time
// changes on every call, but the page rises, and the file is written, only when a higher page was
// delivered.
void DemoLibrary::noteServed(const std::string &category, int page, bool delivered, std::int64_t now)
{
    const std::lock_guard lock(m_mutex);
    int &served = m_servedPages[category];
    m_servedAt[category] = now;
    if (page > served && delivered) {
        served = page;
        saveLocked();
    }
}

// Uses find() so that asking about an unknown category adds no entry; such a category gives the
// default values.
DemoLibrary::Served DemoLibrary::served(const std::string &category) const
{
    Served served;
    const std::lock_guard lock(m_mutex);
    if (const auto it = m_servedPages.find(category); it != m_servedPages.end())
        served.pages = it->second;
    if (const auto it = m_servedAt.find(category); it != m_servedAt.end())
        served.at = it->second;
    return served;
}

// force starts a new round at its beginning and wins over more; more moves one position on; with
// neither, the same round starts again. From round 0, position 2, force leads to round 1, position
// 0. saveLocked() does not write these cursors.
RecommendationCursor DemoLibrary::moveRecommendations(const std::string &category, bool force, bool more)
{
    const std::lock_guard lock(m_mutex);
    RecommendationCursor &stored = m_recommendations[category];
    if (force) {
        ++stored.round;
        stored.position = 0;
    } else if (more) {
        ++stored.position;
    } else {
        stored.position = 0;
    }
    return stored;
}

RecommendationCursor DemoLibrary::recommendations(const std::string &category) const
{
    const std::lock_guard lock(m_mutex);
    if (const auto it = m_recommendations.find(category); it != m_recommendations.end())
        return it->second;
    return {};
}

// As with the other methods ending in Locked, the caller already holds m_mutex. Call this after
// every change to m_options, since the catalogue is built from a copy of them.
void DemoLibrary::rebuildLocked()
{
    m_catalogue = Catalogue::build(m_options);
}

void DemoLibrary::loadLocked()
{
    const auto text = readFile(m_folder / "library.json");
    // Parsing without exceptions turns broken text into a value that is not an object, so a
    // missing file and a damaged one both leave the defaults in place.
    const Json state = text ? Json::parse(*text, nullptr, false) : Json();
    if (state.is_object()) {
        m_options.updates = static_cast<int>(clampInt(state.value("updates", 0), 0, 100000));
        // Kept to the two pages that can be added, so a stored 7 becomes 2.
        m_options.extraPages = static_cast<int>(clampInt(state.value("extraPages", 0), 0, 2));
        m_options.metadataFilled = state.value("metadataFilled", false);
        m_updatedAt = state.value("updatedAt", std::int64_t(0));
        if (const auto served = state.find("served"); served != state.end() && served->is_object())
            for (const auto &[category, page] : served->items())
                if (page.is_number_integer())
                    m_servedPages[category] = page.get<int>();
        if (const auto job = state.find("lastJob"); job != state.end() && job->is_object()) {
            SourceJob last;
            last.operation = job->value("operation", "");
            last.sample = job->value("sample", "");
            last.startedAt = job->value("startedAt", std::int64_t(0));
            last.finishedAt = job->value("finishedAt", std::int64_t(0));
            last.total = job->value("total", 0);
            last.added = job->value("added", 0);
            last.cancelled = job->value("cancelled", false);
            last.stage = job->value("stage", "");
            // A job cut short by the end of the process counts as stopped then.
            if (last.finishedAt == 0) {
                last.finishedAt = last.startedAt;
                last.cancelled = true;
                last.stage = "已停止";
            }
            m_job = last;
        }
        if (const auto health = state.find("health"); health != state.end() && health->is_object())
            m_health = *health;
    }
    // With no stored time, the present one is taken and saved at once, so the next start finds the
    // same value.
    if (m_updatedAt == 0) {
        m_updatedAt = nowMs();
        saveLocked();
    }
}

// Writes the state that loadLocked() reads back. The catalogue size is left out because load() and
// resize() supply it.
void DemoLibrary::saveLocked()
{
    Json state = Json::object();
    state["schema"] = 1;
    state["updates"] = m_options.updates;
    state["extraPages"] = m_options.extraPages;
    state["metadataFilled"] = m_options.metadataFilled;
    state["updatedAt"] = m_updatedAt;
    state["served"] = Json::object();
    for (const auto &[category, page] : m_servedPages)
        state["served"][category] = page;
    // Only a finished job is stored, so its stage and times are final.
    if (m_job && m_job->finishedAt != 0) {
        state["lastJob"] = {{"operation", m_job->operation}, {"sample", m_job->sample},
                            {"startedAt", m_job->startedAt}, {"finishedAt", m_job->finishedAt},
                            {"total", m_job->total},         {"added", m_job->added},
                            {"cancelled", m_job->cancelled}, {"stage", m_job->stage}};
    }
    if (m_health.is_object())
        state["health"] = m_health;
    (void)writeFileAtomic(m_folder / "library.json", state.dump(2));
}

// Completes the current job if its time has passed, and does nothing when there is no job or it
// has already finished. Since finishedAt is then set, each job takes effect once.
void DemoLibrary::settleLocked(std::int64_t now)
{
    if (!m_job || m_job->finishedAt != 0)
        return;
    SourceJob &job = *m_job;
    const std::int64_t end = job.startedAt + job.total * job.stepMs;
    if (now < end)
        return;
    // The finish time is the planned end, not the moment of asking: six steps of 500 ms from 1000
    // end at 4000, even when first noticed at 9000.
    job.finishedAt = end;
    const std::string host = "127.0.0.1:" + std::to_string(m_server.port());
    const auto step = [&](const char *name, std::string message, int elapsed, const char *ray) {
        return Json{{"name", name}, {"state", "ok"}, {"message", std::move(message)}, {"host", host},
                    {"cfRay", ray}, {"httpStatus", 200}, {"elapsedMs", elapsed}};
    };
    if (job.operation == "update") {
        // Has to be read before the counter rises: with 11 updates done the twelfth still adds a
        // drama, and with 12 done the next adds none.
        const bool adds = m_options.updates < Catalogue::reserveSize();
        ++m_options.updates;
        job.added = adds ? 1 : 0;
        job.stage = adds ? "更新完成" : "更新完成，暂无新剧";
        m_updatedAt = end;
        rebuildLocked();
    } else if (job.operation == "more") {
        if (m_catalogue->hasMorePages())
            ++m_options.extraPages;
        // The rebuild must come before the stage text, which reads the page count from the new
        // catalogue.
        rebuildLocked();
        job.stage = "已加载至第 " + std::to_string(m_catalogue->pages()) + " 页";
        m_updatedAt = end;
    } else if (job.operation == "metadata" || job.operation == "vipMetadata") {
        m_options.metadataFilled = true;
        rebuildLocked();
        job.stage = "资料已补齐";
        m_updatedAt = end;
    } else if (job.operation == "check" || job.operation == "checkCatalog") {
        // The check results are fixed texts and timings; nothing is contacted here. A full check
        // lists three steps and a catalogue check only the first.
        Json steps = Json::array();
        steps.push_back(step("目录", "读取第 1 页，共 " + std::to_string(kPageSize) + " 部", 38, ""));
        if (job.operation == "check") {
            steps.push_back(step("详情", "读取剧集列表成功", 27, ""));
            steps.push_back(step("播放", "播放地址可用", 51, "8f3a2c1d9e7b4a60-HKG"));
        }
        m_health = {{"checkedAt", isoTime(end)},
                    {"state", job.operation == "check" ? "ok" : "catalogOnly"},
                    {"sample", job.sample},
                    {"steps", steps}};
        job.stage = job.operation == "check" ? "检测完成" : "目录检测完成";
    } else {
        // Other operations, such as retrySave, have no effect of their own beyond the save that
        // ends every job.
        job.stage = "保存完成";
    }
    saveLocked();
}

// Describes the current job and catalogue without changing either. Progress comes from the clock,
// so callers settle first; otherwise a job past its end would still be reported as running.
Json DemoLibrary::statusLocked(std::int64_t now) const
{
    Json status = Json::object();
    const bool running = m_job && m_job->finishedAt == 0;
    int completed = 0;
    std::string stage;
    if (m_job) {
        const SourceJob &job = *m_job;
        completed = running ? static_cast<int>(std::min<std::int64_t>(job.total, (now - job.startedAt) / job.stepMs))
                            : job.total;
        stage = job.stage;
        if (running) {
            // Splits the run into thirds to choose a stage text: with six steps, 0 and 1 completed
            // give 0, 2 and 3 give 1, and 4 and 5 give 2.
            const int part = job.total > 0 ? completed * 3 / job.total : 0;
            if (job.operation == "update")
                stage = std::array{"正在查找新剧", "正在加载历史分页", "正在补齐资料", "正在补齐资料"}[std::min(part, 3)];
            else if (job.operation == "check")
                stage = std::array{"正在检测目录", "正在检测详情", "正在检测播放", "正在检测播放"}[std::min(part, 3)];
            else if (job.operation == "checkCatalog")
                stage = "正在检测目录";
            else if (job.operation == "more")
                stage = "正在加载第 " + std::to_string(m_catalogue->pages() + 1) + " 页";
            else if (job.operation == "retrySave")
                stage = "正在重试保存";
            else
                stage = "正在补齐资料";
        }
    }
    status["source"] = kSource;
    status["operation"] = m_job ? m_job->operation : "";
    status["stage"] = stage;
    status["error"] = "";
    status["storageError"] = "";
    status["count"] = m_catalogue->dramas().size();
    status["page"] = m_catalogue->pages();
    status["completed"] = completed;
    status["total"] = m_job ? m_job->total : 0;
    // Stays 0 while a job runs, as the count is known only once it is settled.
    status["added"] = m_job && !running ? m_job->added : 0;
    status["unknownVip"] = m_catalogue->unknownVip();
    status["hasMore"] = m_catalogue->hasMorePages();
    status["running"] = running;
    if (m_updatedAt > 0)
        status["updatedAt"] = isoTime(m_updatedAt);
    if (m_job) {
        status["startedAt"] = isoTime(m_job->startedAt);
        if (!running)
            status["finishedAt"] = isoTime(m_job->finishedAt);
    }
    // A running check hides the previous result but does not erase it, so after a cancel m_health
    // shows again.
    if (running && (m_job->operation == "check" || m_job->operation == "checkCatalog"))
        status["health"] = {{"checkedAt", isoTime(m_job->startedAt)}, {"state", "checking"},
                            {"sample", m_job->sample}, {"steps", Json::array()}};
    else if (m_health.is_object())
        status["health"] = m_health;
    return status;
}

} // namespace demo
