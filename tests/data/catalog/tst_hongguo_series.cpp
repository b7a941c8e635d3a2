/*
 * Checks how season titles of the source "hongguo" are parsed, grouped into series and turned into
 * notices on a follow state. The cases build small pools of dramas in memory, starting with
 * numerals and single titles and moving on to ordered entries, then observed notices. The faster
 * paths (a shared pool, an observer, a memo) are then held to the answers of the plain functions
 * or of a slow model written here from the entry list. Expected values are mostly short strings or
 * whole states, so one comparison covers order, season, unit and read mark together. Observed
 * states are also sent through JSON and back, since notices have to survive being stored.
 */
#include "core/follow_state.h"
#include "data/catalog/hongguo_series.h"
#include "support/drama_builder.h"

#include <QTest>

namespace {

// The id is built as source, colon, sourceId, so drama "2" has the id "hongguo:2". Notices and
// followed sets in the cases below spell out that same form, and a change here has to be made
// there too.
Drama drama(const QString &sourceId, const QString &title, const QString &source = QStringLiteral("hongguo"))
{
    Drama drama = makeDrama(source + u':' + sourceId, title, source);
    drama.episodes = 10;
    return drama;
}

// Takes plain literals for the common case and leaves the source at its default. The QString
// arguments it passes on select the overload above, so the call does not come back to itself.
Drama drama(const char *sourceId, const char *title)
{
    return drama(QString::fromUtf8(sourceId), QString::fromUtf8(title));
}

// "id:season" per entry, in order.
QString describe(const QList<HongguoSeriesEntry> &entries)
{
    QStringList parts;
    // Dropping 8 characters removes the prefix "hongguo:", so season 2 of "hongguo:2" reads
    // "2:2季". An id with a prefix of another length would be cut in the wrong place. An empty list
    // gives an empty string, which is how the rows write "no series".
    for (const HongguoSeriesEntry &entry : entries)
        parts.append(entry.drama.id.mid(8) + u':' + QString::number(entry.season) + entry.unit);
    return parts.join(u' ');
}

// The unit is fixed to 季, so a notice with another unit has to be built by hand. The read mark
// defaults to unread, which is what a newly found season gets.
SeriesSeasonNotice notice(const char *sourceId, const char *title, int season, bool read = false)
{
    return SeriesSeasonNotice(QStringLiteral("hongguo:") + QString::fromUtf8(sourceId), QString::fromUtf8(title),
                              season, QStringLiteral("季"), read);
}

// The common starting state, holding no notices. An expected value equal to it means that
// observing added nothing, or that the held notices were all removed.
const FollowState kFollowed(FollowStatus::Watching, false, 10, 10);

// kFollowed with these notices.
FollowState noticed(SeriesSeasons notices)
{
    FollowState state = kFollowed;
    state.seriesSeasons = std::move(notices);
    return state;
}

// What observing means, read off the seasons `entries` lists: a notice for every later season nobody follows,
// in that order, up to the stored bound; held notices keep their place and their read mark.
FollowState observedFromEntries(const Drama &drama, const QList<Drama> &pool, const QSet<QString> &followed,
                                const FollowState &state)
{
    const QList<HongguoSeriesEntry> found = hongguoSeriesEntries(drama, pool);
    // The drama's own season is taken from the entry list and not from its title, because a plain
    // title has no season until the series around it supplies the unit.
    const auto own = std::find_if(found.cbegin(), found.cend(),
                                  [&](const HongguoSeriesEntry &entry) { return entry.drama.id == drama.id; });
    // Without a series the state goes back untouched. Even a held notice for a followed drama
    // stays then, so this return has to come before the removal below.
    if (own == found.cend())
        return state;
    SeriesSeasons notices = state.seriesSeasons;
    // Stale notices go before new ones are added, which frees their places under the bound. With
    // 200 held and one of them now followed, one new season fits.
    notices.removeIf([&](const SeriesSeasonNotice &notice) {
        return notice.id == drama.id || followed.contains(notice.id);
    });
    for (const HongguoSeriesEntry &entry : found) {
        const QString &id = entry.drama.id;
        // The comparison is strict: another record with the same season number as the drama itself
        // gives no notice.
        if (id == drama.id || followed.contains(id) || entry.season <= own->season
            || !SeriesSeasonNotice::isValidId(id))
            continue;
        // The search is repeated for each entry because an append may move the list's storage and
        // leave an older iterator dangling.
        const auto held = std::find_if(notices.begin(), notices.end(),
                                       [&](const SeriesSeasonNotice &notice) { return notice.id == id; });
        // Title, season and unit come from the entry, so a renamed season refreshes its notice.
        // The read mark alone is carried over from the held one.
        const SeriesSeasonNotice notice(id, entry.drama.title, entry.season, entry.unit,
                                        held != notices.end() && held->read);
        // The bound limits appends but not replacements, so a full list can still take new titles.
        // Entries arrive in season order, so the lowest new seasons get the free places.
        if (held != notices.end())
            *held = notice;
        else if (notices.size() < kFollowMaxSeasonNotices)
            notices.append(notice);
    }
    FollowState next = state;
    next.seriesSeasons = notices;
    return next;
}

} // namespace

// Makes the optional known to Qt's meta-type system, so that it can be a column type in
// info_data(). The macro has to stand at global scope, which is why it follows the unnamed
// namespace.
Q_DECLARE_METATYPE(std::optional<HongguoSeriesInfo>)

char *toString(const std::optional<HongguoSeriesInfo> &info)
{
    // QTest finds this overload through the argument's type when a QCOMPARE fails, and releases
    // the text with delete[]. The result therefore has to come from qstrdup and cannot be a
    // literal or a pointer into a temporary.
    if (!info)
        return qstrdup("none");
    return qstrdup(QStringLiteral("%1 %2 %3").arg(info->base).arg(info->season).arg(info->unit).toUtf8().constData());
}

// Prints the whole state as JSON, so a failed comparison shows which notice, title or read mark
// differs and not just that two states do.
char *toString(const FollowState &state)
{
    return qstrdup(json::dump(state.toJson()).c_str());
}

// QTest runs each slot ending in _data first and then its partner once per row. The class has no
// fields, so cases pass nothing to one another and each builds its own pool.
class TestHongguoSeries : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void seasonNumerals_data()
    {
        QTest::addColumn<QString>("numeral");
        QTest::addColumn<int>("season");
        // Zero can stand for "no season" because a numeral of zero is itself refused, as the rows
        // "〇" and "0" require. Accepted seasons run from 1 to 200.
        const int none = 0;
        QTest::newRow("3") << QStringLiteral("3") << 3;
        QTest::newRow("十") << QStringLiteral("十") << 10;
        QTest::newRow("十二") << QStringLiteral("十二") << 12;
        QTest::newRow("二十") << QStringLiteral("二十") << 20;
        QTest::newRow("九十九") << QStringLiteral("九十九") << 99;
        // A unit with no digit before it counts once: 百 is 100, and 百十 is 100 + 10 = 110.
        QTest::newRow("百") << QStringLiteral("百") << 100;
        QTest::newRow("百十") << QStringLiteral("百十") << 110;
        QTest::newRow("一百零五") << QStringLiteral("一百零五") << 105;
        QTest::newRow("两百") << QStringLiteral("两百") << 200;
        QTest::newRow("兩百") << QStringLiteral("兩百") << 200;
        QTest::newRow("二百零一") << QStringLiteral("二百零一") << none;
        QTest::newRow("十十") << QStringLiteral("十十") << none;
        QTest::newRow("十百: units only fall") << QStringLiteral("十百") << none;
        QTest::newRow("一九十: one digit before a unit") << QStringLiteral("一九十") << none;
        QTest::newRow("2十: an ASCII digit counts as a unit") << QStringLiteral("2十") << none;
        // Numerals without a unit are read digit by digit, so 一二 is 1 * 10 + 2 = 12 and 二〇〇 is
        // 200. The upper limit applies to this form as well: 二〇一 gives 201 and is refused.
        QTest::newRow("一二") << QStringLiteral("一二") << 12;
        QTest::newRow("二〇〇") << QStringLiteral("二〇〇") << 200;
        QTest::newRow("二〇一") << QStringLiteral("二〇一") << none;
        QTest::newRow("〇") << QStringLiteral("〇") << none;
        QTest::newRow("1二: mixed digits") << QStringLiteral("1二") << none;
        QTest::newRow("200") << QStringLiteral("200") << 200;
        QTest::newRow("201") << QStringLiteral("201") << none;
        QTest::newRow("0") << QStringLiteral("0") << none;
        QTest::newRow("007") << QStringLiteral("007") << 7;
        // Forty nines do not fit in an int. The result has to be none, not a wrapped number that
        // happens to land between 1 and 200. The next two rows ask the same of digits on either
        // side of a unit.
        QTest::newRow("very long ASCII") << QString(40, u'9') << none;
        QTest::newRow("very long before a unit") << QString(40, u'九') + u'十' << none;
        QTest::newRow("very long after a unit") << u'十' + QString(40, u'九') << none;
    }

    void seasonNumerals()
    {
        QFETCH(QString, numeral);
        QFETCH(int, season);
        // The numeral is set into a full title, such as 某剧第十二季 for 12. No unit is passed, so a
        // numeral that is refused leaves no result at all and cannot turn into a first season.
        const std::optional<HongguoSeriesInfo> info =
            hongguoSeriesInfo(drama(QStringLiteral("1"), QStringLiteral("某剧第") + numeral + u'季'));
        QCOMPARE(info ? info->season : 0, season);
    }

    void info_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<std::optional<HongguoSeriesInfo>>("expected");
        const QString hongguo = QStringLiteral("hongguo");
        // An empty unit cell means that no unit is given to the call; info() turns it into
        // nullopt.
        const QString noUnit;
        const std::optional<HongguoSeriesInfo> none;
        auto info = [](const char *base, int season, const char *unit) {
            return std::optional(HongguoSeriesInfo{QString::fromUtf8(base), season, QString::fromUtf8(unit)});
        };
        QTest::newRow("space before the suffix") << QStringLiteral("某剧 第二季") << hongguo << noUnit << info("某剧", 2, "季");
        QTest::newRow("digits") << QStringLiteral("某剧第3季") << hongguo << noUnit << info("某剧", 3, "季");
        QTest::newRow("部") << QStringLiteral("某剧第2部") << hongguo << noUnit << info("某剧", 2, "部");
        QTest::newRow("closing bracket") << QStringLiteral("某剧第二季）") << hongguo << noUnit << info("某剧", 2, "季");
        QTest::newRow("spaces and exclamation") << QStringLiteral("某剧第 2 季！") << hongguo << noUnit << info("某剧", 2, "季");
        QTest::newRow("ideographic spaces around")
            << QStringLiteral("\u3000某剧\u3000第二季\u3000") << hongguo << noUnit << info("某剧", 2, "季");
        // The split is made at the final suffix, so the earlier 第一季 stays in the base and the
        // season is 2.
        QTest::newRow("the last suffix counts") << QStringLiteral("某剧第一季第二季") << hongguo << noUnit << info("某剧第一季", 2, "季");
        // Bases are compared in a normalised form: full-width letters become plain lower case and
        // the middle dot goes, giving "abc剧". Titles that differ just in such details therefore
        // land in one series.
        QTest::newRow("base normalised") << QStringLiteral("ＡＢＣ·剧 第三季") << hongguo << noUnit << info("abc剧", 3, "季");
        QTest::newRow("text after the unit") << QStringLiteral("某剧第二季番外") << hongguo << noUnit << none;
        // With a unit given, a title that does not end in a season suffix counts as season 1, and
        // its whole text becomes the base.
        QTest::newRow("text after the unit, with a unit")
            << QStringLiteral("某剧第二季番外") << hongguo << QStringLiteral("季") << info("某剧第二季番外", 1, "季");
        QTest::newRow("no base") << QStringLiteral("第二季") << hongguo << QStringLiteral("季") << none;
        // A suffix with a number above 200 is not treated as a plain title. Falling back to season
        // 1 here would put a wrong first season into the series.
        QTest::newRow("number out of range, with a unit")
            << QStringLiteral("某剧第二百零一季") << hongguo << QStringLiteral("季") << none;
        QTest::newRow("plain title") << QStringLiteral("某剧") << hongguo << noUnit << none;
        QTest::newRow("plain title with a unit") << QStringLiteral(" 某剧 ") << hongguo << QStringLiteral("部") << info("某剧", 1, "部");
        QTest::newRow("blank title with a unit") << QStringLiteral("  ") << hongguo << QStringLiteral("季") << none;
        QTest::newRow("other source") << QStringLiteral("某剧第二季") << QStringLiteral("fanqie") << noUnit << none;
    }

    void info()
    {
        QFETCH(QString, title);
        QFETCH(QString, source);
        QFETCH(QString, unit);
        QFETCH(std::optional<HongguoSeriesInfo>, expected);
        // A missing unit and a given one lead to different results: 某剧 alone has no info, while 某剧
        // with 部 is season 1. An empty string must therefore not be passed as though it were a
        // unit.
        const std::optional<QString> given = unit.isEmpty() ? std::nullopt : std::optional(unit);
        QCOMPARE(hongguoSeriesInfo(drama(QStringLiteral("1"), title, source), given), expected);
    }

    void entries_data()
    {
        QTest::addColumn<Drama>("shown");
        QTest::addColumn<QList<Drama>>("others");
        QTest::addColumn<QString>("expected");
        const Drama first = drama("1", "某剧");
        const Drama second = drama("2", "某剧 第二季");
        const Drama third = drama("3", "某剧第三季");
        // The plain title names no unit, so it takes 季 from the later seasons and becomes season 1
        // itself. The pool lists season 3 first to show that the result is sorted.
        QTest::newRow("first season found by its later ones")
            << first << QList<Drama>{third, second} << QStringLiteral("1:1季 2:2季 3:3季");
        QTest::newRow("a plain title alone") << first << QList<Drama>{} << QString();
        QTest::newRow("a plain title with unrelated others")
            << first << QList<Drama>{drama("9", "别的剧第二季")} << QString();
        QTest::newRow("suffix: later and earlier seasons, plain first season")
            << second << QList<Drama>{third, first} << QStringLiteral("1:1季 2:2季 3:3季");
        // A shown title with a suffix fixes the unit. 某剧第2部 shares the base but counts in 部, so it
        // stays out.
        QTest::newRow("another unit is another series")
            << second << QList<Drama>{drama("4", "某剧第2部"), third} << QStringLiteral("2:2季 3:3季");
        // Once the other unit is left out the shown drama is alone, and a single entry does not
        // make a series.
        QTest::newRow("a single season") << second << QList<Drama>{drama("4", "某剧第2部")} << QString();
        QTest::newRow("other sources skipped")
            << second << QList<Drama>{drama(QStringLiteral("3"), QStringLiteral("某剧第三季"), QStringLiteral("fanqie"))}
            << QString();
        QTest::newRow("shown drama of another source")
            << drama(QStringLiteral("2"), QStringLiteral("某剧第二季"), QStringLiteral("fanqie")) << QList<Drama>{third, first}
            << QString();
        QTest::newRow("bad numeral in the shown title") << drama("5", "某剧第二百零一季") << QList<Drama>{third} << QString();
        // Both records are season 2, and "b" stands before "a" because the pool has it first. The
        // sort has to be stable and must not fall back on ids; the next row swaps the pool to
        // prove it.
        QTest::newRow("equal seasons keep the pool order")
            << drama("1", "某剧") << QList<Drama>{drama("b", "某剧第2季"), drama("a", "某剧第二季")}
            << QStringLiteral("1:1季 b:2季 a:2季");
        QTest::newRow("equal seasons keep the pool order, reversed")
            << drama("1", "某剧") << QList<Drama>{drama("a", "某剧第二季"), drama("b", "某剧第2季")}
            << QStringLiteral("1:1季 a:2季 b:2季");
        // 季 has two records here and 部 has one, so the plain title joins the 季 series.
        QTest::newRow("unit of the larger group")
            << first << QList<Drama>{drama("p", "某剧第二部"), second, third} << QStringLiteral("1:1季 2:2季 3:3季");
        // Both units have two records, so the greatest season decides: 3 for 季 against 5 for 部.
        QTest::newRow("equal groups: the higher greatest season")
            << first << QList<Drama>{second, third, drama("p", "某剧第二部"), drama("q", "某剧第五部")}
            << QStringLiteral("1:1部 p:2部 q:5部");
        QTest::newRow("equal groups and seasons: the unit met first")
            << first << QList<Drama>{drama("p", "某剧第二部"), second} << QStringLiteral("1:1部 p:2部");
        QTest::newRow("equal groups and seasons: the unit met first, reversed")
            << first << QList<Drama>{second, drama("p", "某剧第二部")} << QStringLiteral("1:1季 2:2季");
        // Id 2 appears first as season 2 and later as season 5. The later record counts, and
        // sorting then puts it after season 3.
        QTest::newRow("a later record of an id replaces it in place")
            << first << QList<Drama>{second, third, drama("2", "某剧第五季")} << QStringLiteral("1:1季 3:3季 2:5季");
        // The pool lists the shown id as season 4, yet it stays season 1, as its own title says.
        QTest::newRow("the shown drama keeps its own season")
            << first << QList<Drama>{second, drama("1", "某剧第四季")} << QStringLiteral("1:1季 2:2季");
    }

    void entries()
    {
        QFETCH(Drama, shown);
        QFETCH(QList<Drama>, others);
        QFETCH(QString, expected);
        const QList<HongguoSeriesEntry> entries = hongguoSeriesEntries(shown, others);
        QCOMPARE(describe(entries), expected);
        // One pool serves every drama of a refresh.
        QVERIFY(HongguoSeriesPool(others).entries(shown) == entries);
    }

    void replacedRecordIsTheLaterOne()
    {
        // The bracketed text changes the base, so this record of id 1 falls outside the series
        // even though it has the shown drama's id.
        const Drama renamed = drama("1", "某剧（新版）第四季");
        const QList<HongguoSeriesEntry> entries =
            hongguoSeriesEntries(drama("1", "某剧"), {drama("2", "某剧第二季"), drama("1", "某剧第四季")});
        QCOMPARE(entries.size(), 2);
        // The pool's record supplies the title while the season still comes from the shown drama.
        // With the renamed record, which belongs to another series, the shown drama's own title is
        // kept.
        QCOMPARE(entries.at(0).drama.title, QStringLiteral("某剧第四季"));
        QCOMPARE(entries.at(0).season, 1);
        QVERIFY(hongguoSeriesEntries(drama("1", "某剧"), {drama("2", "某剧第二季"), renamed}).at(0).drama.title
                == QStringLiteral("某剧"));
    }

    void observe_data()
    {
        QTest::addColumn<Drama>("followed");
        QTest::addColumn<QList<Drama>>("pool");
        // followedIds is the full set of followed dramas, the observed one included. Seasons in it
        // get no notice.
        QTest::addColumn<QStringList>("followedIds");
        QTest::addColumn<FollowState>("state");
        QTest::addColumn<FollowState>("expected");
        const Drama first = drama("1", "某剧");
        const Drama second = drama("2", "某剧第二季");
        const Drama third = drama("3", "某剧第三季");
        const QStringList none;
        const QStringList firstOnly{first.id};
        QTest::newRow("a later unfollowed season")
            << first << QList<Drama>{second} << firstOnly << kFollowed
            << noticed({notice("2", "某剧第二季", 2)});
        QTest::newRow("seasons in order")
            << first << QList<Drama>{third, second} << firstOnly << kFollowed
            << noticed({notice("2", "某剧第二季", 2), notice("3", "某剧第三季", 3)});
        QTest::newRow("following the later season removes its notice")
            << first << QList<Drama>{second} << QStringList{first.id, second.id}
            << noticed({notice("2", "某剧第二季", 2)}) << kFollowed;
        // The notice is matched by id, so a new spelling of the title updates it without making it
        // unread again.
        QTest::newRow("a read notice stays read when the title changes")
            << first << QList<Drama>{drama("2", "某剧 第2季")} << firstOnly
            << noticed({notice("2", "某剧第二季", 2, true)})
            << noticed({notice("2", "某剧 第2季", 2, true)});
        QTest::newRow("no notices for earlier seasons")
            << third << QList<Drama>{first, second} << QStringList{third.id} << kFollowed << kFollowed;
        QTest::newRow("the drama's own notice goes")
            << first << QList<Drama>{second} << firstOnly << noticed({notice("1", "某剧", 1)})
            << noticed({notice("2", "某剧第二季", 2)});
        // Season 2 is missing from this pool, but its notice stays in front and season 3 is added
        // after it.
        QTest::newRow("a vanished season keeps its notice")
            << first << QList<Drama>{third} << firstOnly << noticed({notice("2", "某剧第二季", 2)})
            << noticed({notice("2", "某剧第二季", 2), notice("3", "某剧第三季", 3)});
        // Id 2 is followed, so its notice would go if a series were found. With an empty pool
        // nothing is touched.
        QTest::newRow("no series: unchanged, notices of followed ones kept")
            << first << QList<Drama>{} << QStringList{first.id, second.id}
            << noticed({notice("2", "某剧第二季", 2)}) << noticed({notice("2", "某剧第二季", 2)});
        QTest::newRow("another source")
            << drama(QStringLiteral("1"), QStringLiteral("某剧"), QStringLiteral("fanqie")) << QList<Drama>{second}
            << none << kFollowed << kFollowed;
        // Three ids are tried: one with another prefix, one of 8 + 505 = 513 characters and one of
        // 8 + 504 = 512. Only the last is accepted, which puts the longest valid id at 512
        // characters. The refused ones are skipped without stopping the seasons after them.
        QTest::newRow("an id that breaks the notice rule is skipped")
            << first
            << QList<Drama>{makeDrama(QStringLiteral("other:2"), QStringLiteral("某剧第二季")),
                            drama(QString(505, u'7'), QStringLiteral("某剧第三季")),
                            drama(QString(504, u'8'), QStringLiteral("某剧第四季"))}
            << firstOnly << kFollowed
            << noticed({SeriesSeasonNotice(QStringLiteral("hongguo:") + QString(504, u'8'),
                                                      QStringLiteral("某剧第四季"), 4, QStringLiteral("季"))});
    }

    void observe()
    {
        QFETCH(Drama, followed);
        QFETCH(QList<Drama>, pool);
        QFETCH(QStringList, followedIds);
        QFETCH(FollowState, state);
        QFETCH(FollowState, expected);
        const QSet<QString> ids(followedIds.begin(), followedIds.end());
        const FollowState observed = observeHongguoSeriesSeasons(followed, pool, ids, state);
        QCOMPARE(observed, expected);
        // Reading the written state back has to give the same notices, so observing may not
        // produce a notice that the stored form would drop or change.
        QCOMPARE(FollowState::fromJson(observed.toJson()), observed);
        QCOMPARE(HongguoSeriesPool(pool).observe(followed, ids, state), expected);
    }

    // Every followed drama of a pool observed by one observer, as `entries` says each should be: the observer
    // sorts each series once and keeps the seasons nobody follows, and must not lose a rule on the way.
    void observerAgreesWithEntries_data()
    {
        QTest::addColumn<QList<Drama>>("pool");
        QTest::addColumn<QStringList>("followedIds");
        // An empty list of states means that each follow starts from kFollowed.
        QTest::addColumn<QList<FollowState>>("states");
        const auto seasons = [](int count, const char *unit, int step = 1) {
            QList<Drama> dramas;
            for (int n = 0; n < count; ++n) {
                // The remainder keeps seasons within 1 to 200 however many records are asked for.
                // With 450 records and step 1, seasons 1 to 50 occur three times and 51 to 200
                // twice, so equal seasons are covered as well.
                dramas.append(drama(QString::number(100 + n), QStringLiteral("长剧 第%1%2")
                                                                  .arg(n * step % 200 + 1)
                                                                  .arg(QString::fromUtf8(unit))));
            }
            return dramas;
        };
        // Id 2 occurs twice, as season 2 and then as season 4, and both units share one base.
        // Seasons 10 and 9 are out of order in the pool.
        QList<Drama> mixed{drama("1", "某剧"),        drama("2", "某剧第二季"), drama("3", "某剧第2部"),
                           drama("4", "某剧第三部"),  drama("5", "某剧第二季"), drama("2", "某剧第四季"),
                           drama("6", "某剧 第10季"), drama("7", "某剧第9季"),  drama("8", "别的剧第二季"),
                           drama("9", "别的剧")};
        QTest::newRow("units, repeated ids and equal seasons")
            << mixed << QStringList{QStringLiteral("hongguo:1"), QStringLiteral("hongguo:3"), QStringLiteral("hongguo:9")} << QList<FollowState>{};
        QTest::newRow("every season followed")
            << mixed << QStringList{QStringLiteral("hongguo:1"), QStringLiteral("hongguo:2"), QStringLiteral("hongguo:3"), QStringLiteral("hongguo:4"),
                                    QStringLiteral("hongguo:5"), QStringLiteral("hongguo:6"), QStringLiteral("hongguo:7"), QStringLiteral("hongguo:8"),
                                    QStringLiteral("hongguo:9")}
            << QList<FollowState>{noticed({notice("2", "某剧第二季", 2, true), notice("7", "某剧第9季", 9)})};
        // Follow 1 tries three kinds of held notice: 7 is in the series and must stay read, 70 is
        // in no pool record and must stay, and 1 is the drama itself and must go.
        QTest::newRow("held notices, read and vanished")
            << mixed << QStringList{QStringLiteral("hongguo:1"), QStringLiteral("hongguo:4")}
            << QList<FollowState>{noticed({notice("7", "某剧第9季", 9, true), notice("70", "某剧第八季", 8),
                                           notice("1", "某剧", 1)})};
        // Each of the first seasons sees more later seasons than the stored bound.
        QList<Drama> many = seasons(450, "部");
        QStringList followedMany;
        // Every seventh record is followed, 65 of the 450, so followed and unfollowed seasons are
        // mixed along the whole series.
        for (int n = 0; n < 450; n += 7)
            followedMany.append(many.at(n).id);
        QTest::newRow("one long series, some followed") << many << followedMany << QList<FollowState>{};
        QStringList everyOne;
        for (const Drama &season : std::as_const(many))
            everyOne.append(season.id);
        QTest::newRow("one long series, all followed") << many << everyOne << QList<FollowState>{};
    }

    void observerAgreesWithEntries()
    {
        QFETCH(QList<Drama>, pool);
        QFETCH(QStringList, followedIds);
        QFETCH(QList<FollowState>, states);
        const QSet<QString> followed(followedIds.cbegin(), followedIds.cend());
        const HongguoSeriesPool series(pool);
        const HongguoSeriesObserver observer(series, followed);
        // The second round asks the same observer again, so an answer that depended on earlier
        // calls would show up.
        for (int round = 0; round < 2; ++round) {
            // The loop runs over pool records and not over ids, so a repeated id is observed once
            // under each of its titles.
            for (const Drama &drama : std::as_const(pool)) {
                if (!followed.contains(drama.id))
                    continue;
                for (const FollowState &state : states.isEmpty() ? QList<FollowState>{kFollowed} : states) {
                    // The expected state is rebuilt from the entry list for each follow. It is
                    // slow but shares none of the observer's precomputed data, so a mistake there
                    // cannot hide in both.
                    const FollowState expected = observedFromEntries(drama, pool, followed, state);
                    QCOMPARE(observer.observe(drama, state), expected);
                    QCOMPARE(series.observe(drama, followed, state), expected);
                }
            }
        }
    }

    void longTitlesAreCut_data()
    {
        QTest::addColumn<QString>("title");
        // An empty noticeTitle means that the title is expected unchanged.
        QTest::addColumn<QString>("noticeTitle");
        const QString suffix = QStringLiteral("第二季");
        // 297 characters and the 3 of the suffix make exactly 300, the longest title that is kept
        // whole.
        QTest::newRow("300 characters kept") << QString(297, u'剧') + suffix << QString();
        QTest::newRow("cut to 300") << QString(400, u'剧') + suffix << QString(300, u'剧');
        // A character outside the basic plane is two code units; half of one would not survive being written.
        const QString wide = QString::fromUcs4(U"\U00020000");
        // The wide character fills code units 300 and 301, so a plain cut at 300 would split it.
        // The notice stops at 299 instead.
        QTest::newRow("no half pair") << QString(299, u'剧') + wide + suffix << QString(299, u'剧');
        // Blanks are removed before the length is measured. Cutting first would leave 300 blanks
        // and no title.
        QTest::newRow("leading blanks not kept alone")
            << QString(300, u' ') + QString(10, u'剧') + suffix << QString(10, u'剧') + suffix;
    }

    void longTitlesAreCut()
    {
        QFETCH(QString, title);
        QFETCH(QString, noticeTitle);
        const Drama later = drama(QStringLiteral("2"), title);
        // Chopping the three characters of 第二季 leaves the bare base, which makes this drama the
        // first season of the same series.
        const Drama first = drama(QStringLiteral("1"), title.trimmed().chopped(3));
        const FollowState observed = observeHongguoSeriesSeasons(first, {later}, {first.id}, kFollowed);
        QCOMPARE(observed.seriesSeasons.size(), 1);
        const QString expected = noticeTitle.isEmpty() ? title : noticeTitle;
        QCOMPARE(observed.seriesSeasons.at(0).title, expected);
        QCOMPARE(FollowState::fromJson(observed.toJson()), observed);
        // Cut the same way again, the notice is left as it is.
        QCOMPARE(observeHongguoSeriesSeasons(first, {later}, {first.id}, observed), observed);
    }

    void noticesStopAtTheStoredBound()
    {
        const Drama first = drama("1", "某剧");
        QList<Drama> pool;
        // Seasons 2 to 200 make 199 notices, one short of the bound, so exactly one place is left
        // for the second batch.
        for (int season = 2; season <= 200; ++season)
            pool.append(drama(QString::number(season), QStringLiteral("某剧第%1季").arg(season)));
        // 199 held notices, the first of them read; the pool brings them again and a second series brings more.
        const FollowState held = observeHongguoSeriesSeasons(first, pool, {first.id}, kFollowed)
                                     .markSeriesSeasonRead(QStringLiteral("hongguo:2"));
        QCOMPARE(held.seriesSeasons.size(), 199);
        QList<Drama> more = pool;
        // Prepending leaves the order x4, x3, x2 at the front of the pool. Season order has to win
        // over pool order for x2 to get the last place. The extra blanks in the titles do not
        // change the base.
        for (int season = 2; season <= 4; ++season)
            more.prepend(drama(QStringLiteral("x%1").arg(season), QStringLiteral("某剧 第%1季 ").arg(season)));
        const FollowState observed = observeHongguoSeriesSeasons(first, more, {first.id}, held);
        QCOMPARE(observed.seriesSeasons.size(), 200);
        QCOMPARE(observed.seriesSeasons.mid(0, 199), held.seriesSeasons);
        QCOMPARE(observed.seriesSeasons.at(0).read, true);
        // Season order decides which new one fits; equal seasons go by title, then by pool order.
        QCOMPARE(observed.seriesSeasons.at(199).id, QStringLiteral("hongguo:x2"));
        QCOMPARE(FollowState::fromJson(observed.toJson()), observed);

        // Full: a held notice still takes a new title, nothing new comes in.
        more.append(drama(QStringLiteral("2"), QStringLiteral("某剧第二季")));
        // The appended record replaces id 2 under a new title. Its notice keeps the first place
        // and the read mark, and x3 and x4 still find no room.
        const FollowState full = observeHongguoSeriesSeasons(first, more, {first.id}, observed);
        QCOMPARE(full.seriesSeasons.size(), 200);
        QCOMPARE(full.seriesSeasons.at(0), notice("2", "某剧第二季", 2, true));
        QCOMPARE(full.seriesSeasons.at(199).id, QStringLiteral("hongguo:x2"));
    }

    // After every kind of change of its inputs the memo gives what a fresh observation gives, and it observes again
    // only the follows whose own title, notices or series moved, a follow or an unfollow moving the series of the
    // drama and the follows holding a notice of it. Each round is given the states the last one gave, as a
    // refresh is.
    void memoAgreesWithFreshObservations()
    {
        // Two series with follows, a drama with no series and a series nobody follows, so each
        // change below can be checked for reaching the right follows and no others.
        QList<Drama> pool{drama("1", "逆袭"),      drama("2", "逆袭第二季"), drama("3", "逆袭第三季"),
                          drama("4", "逆袭第四季"), drama("11", "长风第1部"), drama("12", "长风第2部"),
                          drama("13", "长风第3部"), drama("20", "孤剧"),      drama("30", "无人追的剧第二季")};
        pool.append(drama(QStringLiteral("1"), QStringLiteral("逆袭第二季"), QStringLiteral("guipian")));
        QStringList followedIds{QStringLiteral("hongguo:1"), QStringLiteral("hongguo:3"), QStringLiteral("hongguo:11"),
                                QStringLiteral("hongguo:20"), QStringLiteral("guipian:1")};
        QHash<QString, FollowState> states;
        // One memo lives through all rounds. A new one for each round would have nothing to
        // compare with and would observe everything again.
        HongguoSeriesMemo memo;
        // The first record of the id.
        const auto at = [&](const char *sourceId) -> Drama & {
            // The id has to be in the pool, as the result of the search is dereferenced unchecked.
            // The reference returned must not be kept past an append to the pool, which may move
            // its elements.
            const QString id = QStringLiteral("hongguo:") + QString::fromUtf8(sourceId);
            return *std::find_if(pool.begin(), pool.end(), [&](const Drama &d) { return d.id == id; });
        };
        // Runs one refresh: observes all follows through the memo, compares each result with a
        // fresh observation, stores it for the next round and checks how many follows were really
        // observed.
        const auto observeAll = [&](qsizetype expectedObserved) -> bool {
            const QSet<QString> followed(followedIds.cbegin(), followedIds.cend());
            // The follow list holds its own copies, as the store's does.
            QList<Drama> favorites;
            QList<FollowState> held;
            for (const QString &id : std::as_const(followedIds)) {
                favorites.append(*std::find_if(pool.cbegin(), pool.cend(), [&](const Drama &d) { return d.id == id; }));
                // A drama followed for the first time has no stored state yet and starts from
                // kFollowed.
                held.append(states.value(id, kFollowed));
            }
            // The input holds pointers into favorites and held, so both lists have to be complete
            // first. A later append could move their elements and leave the pointers dangling.
            QList<HongguoSeriesMemo::Followed> input;
            for (qsizetype i = 0; i < favorites.size(); ++i)
                input.append(HongguoSeriesMemo::Followed{&favorites.at(i), &held.at(i)});
            const QList<FollowState> observed = memo.observe(pool, followed, input);
            // QCOMPARE leaves its function with a bare return, which would not compile in a lambda
            // that returns bool. The checks therefore sit in an inner void lambda, and the outer
            // one reports the outcome afterwards.
            [&] {
                QCOMPARE(observed.size(), favorites.size());
                for (qsizetype i = 0; i < favorites.size(); ++i) {
                    QCOMPARE(observed.at(i), observeHongguoSeriesSeasons(favorites.at(i), pool, followed, held.at(i)));
                    states.insert(favorites.at(i).id, observed.at(i));
                }
                QCOMPARE(memo.lastObserved(), expectedObserved);
            }();
            return !QTest::currentTestFailed();
        };

        // Five dramas are followed but four are observed: the one from the other source has no
        // series here and does not count.
        QVERIFY(observeAll(4));
        QVERIFY(!states.value(QStringLiteral("hongguo:1")).seriesSeasons.isEmpty());
        // Nothing moved.
        QVERIFY(observeAll(0));
        // A new status leaves the notices as they were: nothing observed, the status kept.
        states.insert(QStringLiteral("hongguo:1"),
                      states.value(QStringLiteral("hongguo:1")).withStatus(FollowStatus::Watched));
        QVERIFY(observeAll(0));
        QCOMPARE(states.value(QStringLiteral("hongguo:1")).status, FollowStatus::Watched);
        // An unfollowed season renamed: both follows of its series.
        at("4").title = QStringLiteral("逆袭第五季");
        // Dramas 1 and 3 are both followed in this series, so both see the new title and season of
        // drama 4.
        QVERIFY(observeAll(2));
        // A follow state changed by something else: that follow alone.
        states.insert(QStringLiteral("hongguo:11"),
                      states.value(QStringLiteral("hongguo:11")).markSeriesSeasonRead(QStringLiteral("hongguo:12")));
        QVERIFY(observeAll(1));
        QVERIFY(states.value(QStringLiteral("hongguo:11")).seriesSeasons.first().read);
        // A new season of a series, and a record of another series that nobody follows.
        pool.append(drama("14", "长风第4部"));
        pool.append(drama("31", "无人追的剧第三季"));
        // Only drama 11 is observed, for the new season 4. The other added record belongs to a
        // series without follows and costs nothing.
        QVERIFY(observeAll(1));
        // A later record of an id already in the pool.
        pool.append(drama("2", "逆袭第六季"));
        // Id 2 moves from season 2 to season 6, so it now comes after drama 3 as well, and that
        // follow gains a notice it did not have.
        QVERIFY(observeAll(2));
        // A new follow: its series.
        followedIds.append(QStringLiteral("hongguo:12"));
        // Drama 12 is observed for the first time, and drama 11 has to drop its notice for it.
        QVERIFY(observeAll(2));
        // A followed drama renamed into another series, and back.
        at("20").title = QStringLiteral("逆袭第七季");
        // The count is drama 20 itself plus dramas 1 and 3, whose series it joins. Moving back
        // gives 3 again, because the series it leaves has to be observed as well as the one it
        // enters.
        QVERIFY(observeAll(3));
        at("20").title = QStringLiteral("孤剧");
        QVERIFY(observeAll(3));
        // An unfollow.
        followedIds.removeAll(QStringLiteral("hongguo:3"));
        // Drama 1 is the one follow left in the series, and it now gets a notice for drama 3.
        QVERIFY(observeAll(1));
        QVERIFY(observeAll(0));
        // A season leaves the series, its notice stays; then it is followed: the follow holding the notice too.
        at("4").title = QStringLiteral("别的剧第二季");
        QVERIFY(observeAll(1));
        QVERIFY(std::any_of(states.value(QStringLiteral("hongguo:1")).seriesSeasons.cbegin(),
                            states.value(QStringLiteral("hongguo:1")).seriesSeasons.cend(),
                            [](const SeriesSeasonNotice &held) { return held.id == QStringLiteral("hongguo:4"); }));
        followedIds.append(QStringLiteral("hongguo:4"));
        // Drama 4 no longer shares a series with drama 1, so series membership alone would miss
        // drama 1. It is reached through the notice it holds, which has to go now that drama 4 is
        // followed. Drama 4 itself is the second one observed.
        QVERIFY(observeAll(2));
        QVERIFY(observeAll(0));
    }
};

// Runs the cases on a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestHongguoSeries)
#include "tst_hongguo_series.moc"
