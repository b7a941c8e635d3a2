/*
 * Works out from titles alone which dramas of the primary source are seasons of one series, and
 * keeps the season notices of followed dramas up to date. A title is read into a normalised base,
 * a season and a unit; the pool groups its dramas by base and sorts each group's seasons per unit.
 * From that index the pool lists the series of one drama, and the observer turns later, unfollowed
 * seasons into notices. The memo compares series and notices with those of its last run and builds
 * a pool only for the series it must observe again.
 */
#include "data/catalog/hongguo_series.h"

#include "data/catalog/catalog_sort.h"
#include "core/source_site.h"

#include <QRegularExpression>

#include <algorithm>
#include <numeric>

namespace {

const QString &primarySource()
{
    return SourceSite::primaryId();
}

// "第", the numeral, the unit, then nothing but white space and closing punctuation.
const QRegularExpression &seasonSuffix()
{
    // Anchored at the end: "X 第2季！" matches with the captures "2" and "季", while "X 第2季花絮" does
    // not match and is read as a plain title.
    static const QRegularExpression pattern(
        QStringLiteral(R"(第\s*([0-9零〇一二两兩三四五六七八九十百]+)\s*([季部])[\s\x{3000}，。！？、：；·「」『』（）【】《》“”‘’.,!?:;\-_/()\[\]{}]*$)"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// QChar::isDigit also accepts digits of other scripts, for which subtracting u'0' gives no digit
// value.
bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// The season a numeral spells, 1..200.
std::optional<int> seasonNumber(QStringView numeral)
{
    // Zero is rejected as well as values above the cap: further down, season 0 marks a title
    // without a suffix, so a suffix must never yield it.
    const auto accepted = [](qint64 value) {
        return value >= 1 && value <= kSeasonNoticeMaxSeason ? std::optional<int>(int(value)) : std::nullopt;
    };
    if (std::all_of(numeral.begin(), numeral.end(), isAsciiDigit)) {
        qint64 value = 0;
        for (const QChar c : numeral) {
            value = value * 10 + (c.unicode() - u'0');
            // Leaving as soon as the cap is passed keeps a long run of digits from overflowing.
            if (value > kSeasonNoticeMaxSeason)
                return std::nullopt;
        }
        return accepted(value);
    }
    if (numeral.contains(u'十') || numeral.contains(u'百')) {
        // Digits in front of a unit multiply it; units only fall. Pending digits are capped where the cap still
        // rejects, so that a long run of digits cannot overflow.
        qint64 pending = 0;
        // In 二十三 the 二 is pending when 十 adds 2 × 10, and the 三 left over is added at the end: 23.
        // In 十二 no digit precedes the unit, which then counts once: 12.
        qint64 sum = 0;
        qint64 lastUnit = 1000;
        for (const QChar c : numeral) {
            if (const int digit = chineseNumeralDigit(c.unicode()); digit >= 0) {
                pending = std::min<qint64>(pending * 10 + digit, 1000);
                continue;
            }
            const qint64 unit = c == u'百' ? 100 : 10;
            // 十百 fails because the second unit is not smaller than the first, 二三十 because 23
            // stands in front of a unit.
            if (unit >= lastUnit || pending > 9)
                return std::nullopt;
            sum += (pending == 0 ? 1 : pending) * unit;
            pending = 0;
            lastUnit = unit;
        }
        return accepted(sum + pending);
    }
    // Without a unit the numeral is read digit by digit, so 一〇 is 10. A mix such as 1二 gives none,
    // since an ASCII digit has no Chinese value.
    qint64 value = 0;
    for (const QChar c : numeral) {
        const int digit = chineseNumeralDigit(c.unicode());
        if (digit < 0)
            return std::nullopt;
        value = value * 10 + digit;
        if (value > kSeasonNoticeMaxSeason)
            return std::nullopt;
    }
    return accepted(value);
}

// What a title says, before any unit is assumed.
struct TitleReading {
    // None covers other sources, blank titles and unusable suffixes. Suffix sets base, season and
    // unit; Plain sets only the base and leaves season at 0.
    enum class Kind { None, Suffix, Plain };
    Kind kind = Kind::None;
    // Normalised: the text before the suffix, or the whole title.
    QString base;
    int season = 0;
    QString unit;
};

TitleReading readTitle(const Drama &drama)
{
    TitleReading title;
    if (drama.source != primarySource())
        return title;
    const QString trimmed = drama.title.trimmed();
    const QRegularExpressionMatch match = seasonSuffix().match(trimmed);
    if (match.hasMatch()) {
        const QString base = trimmed.left(match.capturedStart()).trimmed();
        const std::optional<int> season = seasonNumber(match.capturedView(1));
        if (!base.isEmpty() && season) {
            title.kind = TitleReading::Kind::Suffix;
            // Normalising brings different spellings under one base: "ABC： 第2季" and "abc" both
            // give "abc".
            title.base = normalizedSearchText(base);
            title.season = *season;
            title.unit = match.captured(2);
        }
        // A suffix with an unusable number, such as 第0季, or with nothing in front of it stays
        // None. It must not go on to Plain, where it would pass as a possible first season.
        return title;
    }
    if (!trimmed.isEmpty()) {
        title.kind = TitleReading::Kind::Plain;
        title.base = normalizedSearchText(trimmed);
    }
    return title;
}

// A title within the stored notice bound, not ending in half a surrogate pair (which would not survive being
// written) and not cut down to blanks.
QString noticeTitle(const QString &title)
{
    const auto cut = [](const QString &text) {
        qsizetype size = std::min(text.size(), kSeasonNoticeMaxTitle);
        if (size < text.size() && text.at(size - 1).isHighSurrogate())
            --size;
        return text.left(size);
    };
    if (title.size() <= kSeasonNoticeMaxTitle)
        return title;
    QString shorter = cut(title);
    // Happens when leading blanks fill the whole bound; the cut is then made again without them.
    if (shorter.trimmed().isEmpty())
        shorter = cut(title.trimmed());
    return shorter;
}

// The two units a season suffix names.
const QString kUnits[2] = {QStringLiteral("季"), QStringLiteral("部")};

} // namespace

// A suffix in the title wins over the unit passed in. A plain title does not tell whether it
// belongs to a series, so it counts as season 1 only when the caller supplies a unit.
std::optional<HongguoSeriesInfo> hongguoSeriesInfo(const Drama &drama, const std::optional<QString> &unit)
{
    TitleReading title = readTitle(drama);
    switch (title.kind) {
    case TitleReading::Kind::Suffix:
        return HongguoSeriesInfo{std::move(title.base), title.season, std::move(title.unit)};
    case TitleReading::Kind::Plain:
        if (unit)
            return HongguoSeriesInfo{std::move(title.base), 1, *unit};
        return std::nullopt;
    case TitleReading::Kind::None:
        break;
    }
    return std::nullopt;
}

// Files every title under its base first, then builds the sorted season lists of each base. The
// second pass has to wait, because the unit assumed for plain titles depends on all suffixes found
// under that base. Titles and seasons refer to dramas by position, so m_dramas must not change
// afterwards.
HongguoSeriesPool::HongguoSeriesPool(const QList<Drama> &dramas) : m_dramas(dramas)
{
    for (qsizetype i = 0; i < m_dramas.size(); ++i) {
        const Drama &drama = m_dramas.at(i);
        // The readings are keyed by title alone, and a drama of another source may bear the same
        // title, so the source is checked before a reading is reused.
        if (drama.source == primarySource()) {
            if (const auto read = m_readings.constFind(drama.title); read != m_readings.cend()) {
                m_series[read->base].titles.append(Title{i, read->season, read->unit});
                continue;
            }
        }
        TitleReading title = readTitle(drama);
        if (title.kind == TitleReading::Kind::None)
            continue;
        m_readings.insert(drama.title, Reading{title.base, title.season, title.unit});
        m_series[title.base].titles.append(Title{i, title.season, std::move(title.unit)});
    }
    for (Series &series : m_series) {
        series.plainUnit = plainUnitOf(series.titles);
        // The two units are separate series under one base. A plain title has season 0 and enters
        // both lists as season 1.
        for (const int unit : {0, 1}) {
            const QString &name = kUnits[unit];
            QList<Season> &seasons = series.seasons[unit];
            QHash<QString, qsizetype> byId;
            for (const Title &title : std::as_const(series.titles)) {
                if (title.season != 0 && title.unit != name)
                    continue;
                const Season season{title.at, title.season == 0 ? 1 : title.season};
                const QString &id = m_dramas.at(title.at).id;
                // A repeated id keeps its first place but takes the later record: A, B, A' becomes
                // A', B.
                if (const auto found = byId.constFind(id); found != byId.cend()) {
                    seasons[*found] = season;
                    continue;
                }
                byId.insert(id, seasons.size());
                seasons.append(season);
            }
            // Each title key is made once, and positions are sorted instead of seasons so that a
            // season and its key stay paired during the comparison.
            QList<NaturalTitleKey> keys;
            keys.reserve(seasons.size());
            for (const Season &season : std::as_const(seasons))
                keys.append(NaturalTitleKey(m_dramas.at(season.at).title));
            QList<qsizetype> order(seasons.size());
            std::iota(order.begin(), order.end(), 0);
            std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
                if (seasons.at(a).season != seasons.at(b).season)
                    return seasons.at(a).season < seasons.at(b).season;
                return NaturalTitleKey::compare(keys.at(a), keys.at(b)) < 0;
            });
            QList<Season> sorted;
            sorted.reserve(seasons.size());
            for (const qsizetype at : std::as_const(order))
                sorted.append(seasons.at(at));
            seasons = std::move(sorted);
        }
    }
}

QString HongguoSeriesPool::plainUnitOf(const QList<Title> &titles)
{
    // A title without a suffix is perhaps the first season: of the unit of the later seasons found.
    struct Group {
        QString unit;
        qsizetype count = 0;
        int greatest = 0;
    };
    QList<Group> groups;
    for (const Title &title : titles) {
        if (title.season == 0)
            continue;
        auto group = std::find_if(groups.begin(), groups.end(), [&](const Group &g) { return g.unit == title.unit; });
        if (group == groups.end())
            group = groups.insert(groups.end(), Group{title.unit, 0, 0});
        ++group->count;
        group->greatest = std::max(group->greatest, title.season);
    }
    // With plain titles alone no unit can be assumed; entries and observe then report no series
    // for a plain title.
    if (groups.isEmpty())
        return {};
    const Group *chosen = &groups.constFirst();
    for (const Group &group : groups) {
        // The unit with more titles wins, then the one with the higher season, then the one met
        // first. 第2季, 第3季 and 第5部 give 季, by two to one; 第2季 and 第3部 alone give 部.
        if (group.count > chosen->count || (group.count == chosen->count && group.greatest > chosen->greatest))
            chosen = &group;
    }
    return chosen->unit;
}

// Anything but 季 gives 1, so pass only a unit taken from a title or from plainUnit of a series
// that has one.
int HongguoSeriesPool::unitIndex(const QString &unit)
{
    return unit == kUnits[0] ? 0 : 1;
}

QList<HongguoSeriesEntry> HongguoSeriesPool::entries(const Drama &drama) const
{
    const TitleReading own = readTitle(drama);
    if (own.kind == TitleReading::Kind::None)
        return {};
    const QList<Title> named = m_series.value(own.base).titles;
    int season = own.season;
    QString unit = own.unit;
    if (own.kind == TitleReading::Kind::Plain) {
        // Perhaps the first season.
        unit = m_series.value(own.base).plainUnit;
        if (unit.isEmpty())
            return {};
        season = 1;
    }

    // The drama goes in first, so it is listed even when the pool does not hold it.
    QList<HongguoSeriesEntry> entries{HongguoSeriesEntry{drama, season, unit}};
    QHash<QString, qsizetype> byId{{drama.id, 0}};
    for (const Title &title : named) {
        if (title.season != 0 && title.unit != unit)
            continue;
        const Drama &record = m_dramas.at(title.at);
        const int recordSeason = title.season == 0 ? 1 : title.season;
        // A repeated id replaces the record already listed. For the drama asked about the season
        // stays as its own title gave it, even if the pool's title says otherwise; for other ids
        // the later title decides.
        if (const auto found = byId.constFind(record.id); found != byId.cend()) {
            HongguoSeriesEntry &entry = entries[*found];
            entry.drama = record;
            if (record.id != drama.id)
                entry.season = recordSeason;
            continue;
        }
        byId.insert(record.id, entries.size());
        entries.append(HongguoSeriesEntry{record, recordSeason, unit});
    }
    if (entries.size() < 2)
        return {};
    std::stable_sort(entries.begin(), entries.end(), [](const HongguoSeriesEntry &a, const HongguoSeriesEntry &b) {
        if (a.season != b.season)
            return a.season < b.season;
        return naturalTitleCompare(a.drama.title, b.drama.title) < 0;
    });
    return entries;
}

// The observer lives for this call only, so its lists of unfollowed seasons are not reused. For
// many dramas, share one observer.
FollowState HongguoSeriesPool::observe(const Drama &drama, const QSet<QString> &followedIds,
                                       const FollowState &state) const
{
    return HongguoSeriesObserver(*this, followedIds).observe(drama, state);
}

// What observe caches depends on both arguments, so one observer serves one pool and one set of
// followed ids.
HongguoSeriesObserver::HongguoSeriesObserver(const HongguoSeriesPool &pool, const QSet<QString> &followedIds)
    : m_pool(pool), m_followed(followedIds)
{
}

// Returns an equal state when no notice changes, otherwise a copy in which only the season notices
// differ.
FollowState HongguoSeriesObserver::observe(const Drama &drama, const FollowState &state) const
{
    // The seasons `entries` would list, without listing them: only the later ones nobody follows matter.
    TitleReading own;
    const auto known = drama.source == primarySource() ? m_pool.m_readings.constFind(drama.title)
                                                       : m_pool.m_readings.cend();
    if (known != m_pool.m_readings.cend()) {
        // A stored reading has no kind of its own; season 0 stands for a plain title.
        own.kind = known->season == 0 ? TitleReading::Kind::Plain : TitleReading::Kind::Suffix;
        own.base = known->base;
        own.season = known->season;
        own.unit = known->unit;
    } else {
        own = readTitle(drama);
    }
    if (own.kind == TitleReading::Kind::None)
        return state;
    const auto series = m_pool.m_series.constFind(own.base);
    if (series == m_pool.m_series.cend())
        return state;
    int current = own.season;
    QString unit = own.unit;
    if (own.kind == TitleReading::Kind::Plain) {
        if (series->plainUnit.isEmpty())
            return state;
        current = 1;
        unit = series->plainUnit;
    }
    const int index = HongguoSeriesPool::unitIndex(unit);
    const QList<HongguoSeriesPool::Season> &seasons = series->seasons[index];
    const auto idOf = [&](const HongguoSeriesPool::Season &season) -> const QString & {
        return m_pool.m_dramas.at(season.at).id;
    };
    // A series of the drama alone is none.
    if (seasons.isEmpty() || (seasons.size() == 1 && idOf(seasons.constFirst()) == drama.id))
        return state;
    // Filtered once per base and unit, then shared by all followed dramas of that series. The
    // ascending order of seasons is kept, which the binary search below relies on. This const
    // method fills the cache, so calls on one observer must not overlap.
    auto unfollowed = m_unfollowed[index].find(own.base);
    if (unfollowed == m_unfollowed[index].end()) {
        QList<HongguoSeriesPool::Season> kept;
        for (const HongguoSeriesPool::Season &season : seasons) {
            if (!m_followed.contains(idOf(season)))
                kept.append(season);
        }
        unfollowed = m_unfollowed[index].insert(own.base, std::move(kept));
    }

    SeriesSeasons notices = state.seriesSeasons;
    // Notices for other ids stay, even when their season is no longer in the pool.
    notices.removeIf([&](const SeriesSeasonNotice &notice) {
        return notice.id == drama.id || m_followed.contains(notice.id);
    });
    // With unfollowed seasons 1, 2, 2, 3 and current 2, the walk starts at 3; another record of
    // the same season is not a later one.
    const auto later = std::upper_bound(unfollowed->cbegin(), unfollowed->cend(), current,
                                        [](int season, const HongguoSeriesPool::Season &entry) {
                                            return season < entry.season;
                                        });
    for (auto entry = later; entry != unfollowed->cend(); ++entry) {
        const Drama &record = m_pool.m_dramas.at(entry->at);
        const QString &id = record.id;
        // The pool may hold the drama itself under a title with a later season, so it is also
        // skipped by id.
        if (id == drama.id || !SeriesSeasonNotice::isValidId(id))
            continue;
        const auto held = std::find_if(notices.begin(), notices.end(),
                                       [&](const SeriesSeasonNotice &notice) { return notice.id == id; });
        // The read mark is carried over, so a changed title or season does not make a seen notice
        // unread again.
        const bool read = held != notices.end() && held->read;
        SeriesSeasonNotice notice{.id = id, .title = noticeTitle(record.title), .season = entry->season,
                                  .unit = unit, .read = read};
        // A held notice is renewed in place even when the list is full; the bound stops only
        // additions. As seasons ascend, the nearest ones take the free places first.
        if (held != notices.end()) {
            if (!(*held == notice))
                *held = std::move(notice);
        } else if (notices.size() < kFollowMaxSeasonNotices) {
            notices.append(std::move(notice));
        }
    }
    if (notices == state.seriesSeasons)
        return state;
    FollowState next = state;
    next.seriesSeasons = std::move(notices);
    return next;
}

// Returns one state per followed drama, in the order given. Dramas whose outcome cannot have
// changed get the remembered one and the rest are observed together. What this run saw then
// replaces the memory as a whole, so titles and ids gone from the input are forgotten.
QList<FollowState> HongguoSeriesMemo::observe(const QList<Drama> &pool, const QSet<QString> &followedIds,
                                              const QList<Followed> &followed)
{
    QHash<QString, std::optional<QString>> bases;
    bases.reserve(pool.size());
    // Only primary-source titles name a base.
    const auto baseOf = [&](const Drama &drama) -> std::optional<QString> {
        if (const auto found = bases.constFind(drama.title); found != bases.cend())
            return *found;
        std::optional<QString> base;
        if (const auto known = m_bases.constFind(drama.title); known != m_bases.cend()) {
            base = *known;
        } else if (TitleReading title = readTitle(drama); title.kind != TitleReading::Kind::None) {
            base = std::move(title.base);
        }
        // Titles without a base are stored too, as nullopt, so the next run need not read them
        // again.
        bases.insert(drama.title, base);
        return base;
    };
    QHash<QString, QList<Member>> series;
    for (const Drama &drama : pool) {
        // This check must come before baseOf, whose cache is keyed by title alone: a drama of
        // another source would otherwise store "no base" for a title the primary source also uses.
        if (drama.source != primarySource())
            continue;
        // Pool order is kept because it decides which record of a repeated id wins, so a mere
        // reordering also counts as a change.
        if (const std::optional<QString> base = baseOf(drama))
            series[*base].append(Member{drama.id, drama.title, followedIds.contains(drama.id)});
    }
    // A notice for a followed drama has to be dropped, which takes a new observation. That drama
    // may be absent from the pool, so comparing the series alone would not show it.
    const auto noneFollowed = [&](const SeriesSeasons &notices) {
        return std::none_of(notices.cbegin(), notices.cend(),
                            [&](const SeriesSeasonNotice &notice) { return followedIds.contains(notice.id); });
    };
    QHash<QString, bool> unchanged;
    const auto seriesUnchanged = [&](const QString &base) {
        if (const auto found = unchanged.constFind(base); found != unchanged.cend())
            return *found;
        const auto now = series.constFind(base);
        const auto before = m_series.constFind(base);
        const bool present = now != series.cend();
        // A base absent both times is unchanged, one that appeared or vanished is not. The lists
        // are compared only when both exist, since an end iterator must not be read.
        const bool same = present == (before != m_series.cend()) && (!present || *now == *before);
        unchanged.insert(base, same);
        return same;
    };

    QList<FollowState> results;
    results.reserve(followed.size());
    QList<qsizetype> pending;
    QSet<QString> pendingBases;
    for (const Followed &entry : followed) {
        const Drama &drama = *entry.drama;
        results.append(*entry.state);
        // A drama of another source, or whose title names no base, has no series.
        if (drama.source != primarySource())
            continue;
        const std::optional<QString> base = baseOf(drama);
        if (!base)
            continue;
        // The remembered outcome fits two inputs: a state that already holds it, and a state still
        // holding the notices given last time. The second also requires that none of those was
        // followed then, because a notice dropped for that reason would now have to stay.
        const auto known = m_observations.constFind(drama.id);
        const SeriesSeasons &notices = entry.state->seriesSeasons;
        // Besides the series, an observation asks only whether the ids of the notices it is given are followed.
        if (known != m_observations.cend() && known->title == drama.title
            && (notices == known->observed || (notices == known->notices && known->noticesUnfollowed))
            && noneFollowed(notices) && seriesUnchanged(*base)) {
            if (notices != known->observed)
                results.last().seriesSeasons = known->observed;
            continue;
        }
        // Each entry adds its result before it can be skipped, so this index is also its place in
        // `followed`.
        pending.append(results.size() - 1);
        pendingBases.insert(*base);
    }

    if (!pending.isEmpty()) {
        // Holds the whole series of each pending base, not just the pending dramas, since later
        // seasons and the unit of plain titles come from the other members.
        QList<Drama> own;
        for (const Drama &drama : pool) {
            if (drama.source != primarySource())
                continue;
            if (const std::optional<QString> base = baseOf(drama); base && pendingBases.contains(*base))
                own.append(drama);
        }
        const HongguoSeriesPool ownPool(own);
        const HongguoSeriesObserver observer(ownPool, followedIds);
        for (const qsizetype at : std::as_const(pending))
            results[at] = observer.observe(*followed.at(at).drama, *followed.at(at).state);
    }

    QHash<QString, Observation> observations;
    observations.reserve(followed.size());
    // Reused outcomes are recorded again as well. The notices saved as input come from `followed`,
    // not from the results, so the next run recognises a state whether or not it took over the
    // outcome.
    for (qsizetype at = 0; at < followed.size(); ++at) {
        const Drama &drama = *followed.at(at).drama;
        if (drama.source != primarySource() || !baseOf(drama))
            continue;
        const SeriesSeasons &notices = followed.at(at).state->seriesSeasons;
        observations.insert(drama.id,
                            Observation{drama.title, notices, noneFollowed(notices), results.at(at).seriesSeasons});
    }
    // The old maps are replaced last, because baseOf and seriesUnchanged compare against them;
    // baseOf must not be called after this move.
    m_bases = std::move(bases);
    m_series = std::move(series);
    m_observations = std::move(observations);
    // Counts the dramas observed anew, not those answered from memory.
    m_lastObserved = pending.size();
    return results;
}

// Indexes all of `others` for a single answer; to ask about several dramas, keep one
// HongguoSeriesPool.
QList<HongguoSeriesEntry> hongguoSeriesEntries(const Drama &drama, const QList<Drama> &others)
{
    return HongguoSeriesPool(others).entries(drama);
}

// Builds the pool for one drama and remembers nothing; HongguoSeriesMemo does the same for a whole
// list and reuses earlier outcomes.
FollowState observeHongguoSeriesSeasons(const Drama &drama, const QList<Drama> &pool,
                                        const QSet<QString> &followedIds, const FollowState &state)
{
    return HongguoSeriesPool(pool).observe(drama, followedIds, state);
}
