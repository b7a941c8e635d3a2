/*
 * Checks FollowState, which holds a drama's follow status, its known episode count, the count
 * already acknowledged and its season notices. The tables cover the strict JSON reader and the
 * steps that derive a new state: a first count, a later count, playback, a status chosen by hand
 * and marking as read. Updates are the gap between known and acknowledged episodes plus the unread
 * notices, so many rows turn on when the acknowledged baseline moves. Several slots also read
 * their result back through fromJson, which proves that a derived state can be stored. The last
 * table covers the choice of the episode to resume.
 */
#include "core/failures.h"
#include "core/follow_state.h"
#include "support/drama_builder.h"
#include "support/record_test_support.h"

#include <QCoreApplication>
#include <QTest>

namespace {

using S = FollowStatus;

// Only the episode count matters to most rows. The id stays the same between calls, so records
// built here describe one drama.
Drama dramaWith(qint64 episodes, const QString &id = QStringLiteral("hongguo:1"))
{
    Drama drama = makeDrama(id, QStringLiteral("逆袭"));
    drama.episodes = episodes;
    return drama;
}

// The entry carries its own drama record, whose count defaults to 0, meaning that it announces no
// episodes. Only rows that pass dramaEpisodes test a count arriving with the entry. With the
// default duration of 300, position 299 is one second short of the end.
WatchEntry watchAt(qint64 episode, double position, double duration = 300, qint64 dramaEpisodes = 0)
{
    return WatchEntry(dramaWith(dramaEpisodes), episode, position, duration, DateTime());
}

SeriesSeasonNotice notice(const char *id, bool read = false, int season = 2)
{
    return SeriesSeasonNotice(QString::fromUtf8(id), QStringLiteral("逆袭第二季"), season, QStringLiteral("季"), read);
}

// Gives the empty baseline the exact optional type, so that QCOMPARE sees the same type on both
// sides.
std::optional<qint64> none()
{
    return std::nullopt;
}

// A valid notice by default. The season is taken as Json, not int, so a row can pass 2.0 and have
// it stay a real number.
Json noticeJson(const std::string &id, const std::string &title = "某剧第二季", Json season = 2,
                const std::string &unit = "季")
{
    return Json{{"id", id}, {"title", title}, {"season", season}, {"unit", unit}, {"read", false}};
}

// The smallest valid state, which rows then damage in one place. A null argument leaves
// seriesSeasons out altogether; the row that needs an explicit null member sets it through the
// "with" helper.
Json stateJson(Json seasons = Json())
{
    Json state = Json{{"status", "watching"}, {"manuallyWatched", false}, {"knownEpisodes", 10}, {"readEpisodes", 5}};
    if (!seasons.is_null())
        state["seriesSeasons"] = std::move(seasons);
    return state;
}

// Each notice is stored under its own id, as the reader demands. Rows that test a mismatch build
// the object by hand. Two notices with the same id would leave only the later one.
Json seasonsOf(std::initializer_list<Json> notices)
{
    Json object = Json::object();
    for (const Json &notice : notices)
        object[notice["id"].get<std::string>()] = notice;
    return object;
}

// Takes a string because "剧" is three bytes in UTF-8 and cannot be repeated as a char. Three
// hundred of them make 900 bytes but 300 characters, which shows that the title limit counts
// characters.
std::string repeated(const char *piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

} // namespace

// The macro specializes a template in the global namespace, so it has to stay outside the unnamed
// one.
Q_DECLARE_METATYPE(std::optional<WatchEntry>)

char *toString(const FollowState &state)
{
    // Qt Test releases the text with delete[], which matches the allocation made by qstrdup.
    // Returning a pointer into the temporary string would dangle.
    return qstrdup(json::dump(state.toJson()).c_str());
}

class TestFollowState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void statusNamesAndLabels()
    {
        QCOMPARE(followStatusName(S::Planned), QStringLiteral("planned"));
        QCOMPARE(followStatusName(S::Watching), QStringLiteral("watching"));
        QCOMPARE(followStatusName(S::Watched), QStringLiteral("watched"));
        QCOMPARE(followStatusLabel(S::Planned), QStringLiteral("想看"));
        QCOMPARE(followStatusLabel(S::Watching), QStringLiteral("在看"));
        QCOMPARE(followStatusLabel(S::Watched), QStringLiteral("已看"));
        // Every status must survive the trip through its stored name. The match is exact: neither
        // a capital letter nor the displayed label is accepted as a name.
        for (const FollowStatus status : kFollowStatuses)
            QCOMPARE(followStatusFromName(followStatusName(status)), std::optional<FollowStatus>(status));
        QVERIFY(!followStatusFromName(u"Watched"));
        QVERIFY(!followStatusFromName(u"已看"));
    }

    // An empty message: the reader accepts the value.
    void reader_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        // The two messages tell which part of the value was refused, so a row fails if the right
        // value is rejected for the wrong reason.
        const QString state = QStringLiteral("追剧状态无效");
        const QString seasons = QStringLiteral("系列剧提醒无效");
        auto row = [](const char *name, const Json &value, const QString &message) {
            QTest::newRow(name) << QByteArray::fromStdString(json::dump(value)) << message;
        };
        // Replaces one member of a valid state and then merges "more" over it. The extra object is
        // for changes that need a companion to stay valid, such as a known count of 0, which also
        // needs readEpisodes lowered from 5.
        auto with = [](const char *key, Json value, Json more = Json::object()) {
            Json object = stateJson();
            object[key] = std::move(value);
            object.update(more);
            return object;
        };
        auto without = [](const char *key) {
            Json object = stateJson();
            object.erase(key);
            return object;
        };

        row("plain", stateJson(), {});
        row("not an object", Json::array(), state);
        row("status unknown", with("status", "finished"), state);
        row("status missing", without("status"), state);
        row("status not text", with("status", 1), state);
        // The known count may run from 0 to 1,000,000 inclusive; the rows below stand on both
        // sides of each end.
        row("known 0", with("knownEpisodes", 0, Json{{"readEpisodes", 0}}), {});
        row("known 1,000,000", with("knownEpisodes", 1'000'000), {});
        row("known 1,000,001", with("knownEpisodes", 1'000'001), state);
        row("known -1", with("knownEpisodes", -1), state);
        // A real is refused even when it is whole. This reader is stricter than Drama::fromJson,
        // which cuts reals and reads numeric text.
        row("known real", with("knownEpisodes", 10.0), state);
        row("known text", with("knownEpisodes", "10"), state);
        // This is 2 to the power 64 minus 1. It fits an unsigned 64-bit number but would turn into
        // -1 in a signed one, so the range must be respected before any conversion.
        row("known beyond 64 bits", with("knownEpisodes", std::uint64_t(18'446'744'073'709'551'615ULL)), state);
        row("known missing", without("knownEpisodes"), state);
        // Null and absent both mean that there is no baseline yet. The known count and the manual
        // flag have no such default and must be present.
        row("read null", with("readEpisodes", nullptr), {});
        row("read missing", without("readEpisodes"), {});
        row("read equal to known", with("readEpisodes", 10), {});
        // The baseline may equal the known count but not pass it, otherwise the number of new
        // episodes would be negative.
        row("read above known", with("readEpisodes", 11), state);
        row("read -1", with("readEpisodes", -1), state);
        row("read real", with("readEpisodes", 5.0), state);
        row("manual missing", without("manuallyWatched"), state);
        row("manual not bool", with("manuallyWatched", 0), state);
        // The manual flag is valid only together with the watched status, which the next row
        // supplies.
        row("manual without watched", with("manuallyWatched", true), state);
        row("manual with watched", with("manuallyWatched", true, Json{{"status", "watched"}}), {});

        row("seasons null", with("seriesSeasons", nullptr), {});
        row("seasons empty object", with("seriesSeasons", Json::object()), {});
        // The notice inside is valid, so the refusal is due to the container alone.
        row("seasons a list", with("seriesSeasons", Json::array({noticeJson("hongguo:2")})), seasons);
        row("one notice", stateJson(seasonsOf({noticeJson("hongguo:2")})), {});
        row("notice not an object", stateJson(Json{{"hongguo:2", "x"}}), seasons);
        row("name differs from id", stateJson(Json{{"hongguo:3", noticeJson("hongguo:2")}}), seasons);
        row("id of another source", stateJson(seasonsOf({noticeJson("fanqie:2")})), seasons);
        // "hongguo:" has 8 characters, so 504 digits reach the limit of 512 exactly and 505 pass
        // it by one.
        row("id 512 characters", stateJson(seasonsOf({noticeJson("hongguo:" + std::string(504, '9'))})), {});
        row("id 513 characters", stateJson(seasonsOf({noticeJson("hongguo:" + std::string(505, '9'))})), seasons);
        row("title 300 characters", stateJson(seasonsOf({noticeJson("hongguo:2", repeated("剧", 300))})), {});
        row("title 301 characters", stateJson(seasonsOf({noticeJson("hongguo:2", repeated("剧", 301))})), seasons);
        // The ideographic space U+3000 counts as blank too, so trimming only ASCII white space
        // would let this title through.
        row("title blank", stateJson(seasonsOf({noticeJson("hongguo:2", " \t\u3000")})), seasons);
        // Seasons run from 1 to 200 inclusive and must be whole JSON numbers; 2.0 is refused.
        row("season 0", stateJson(seasonsOf({noticeJson("hongguo:2", "剧", 0)})), seasons);
        row("season 1", stateJson(seasonsOf({noticeJson("hongguo:2", "剧", 1)})), {});
        row("season 200", stateJson(seasonsOf({noticeJson("hongguo:2", "剧", 200)})), {});
        row("season 201", stateJson(seasonsOf({noticeJson("hongguo:2", "剧", 201)})), seasons);
        row("season real", stateJson(seasonsOf({noticeJson("hongguo:2", "剧", 2.0)})), seasons);
        row("unit 部", stateJson(seasonsOf({noticeJson("hongguo:2", "剧", 2, "部")})), {});
        row("unit 集", stateJson(seasonsOf({noticeJson("hongguo:2", "剧", 2, "集")})), seasons);
        // Inside a notice the read flag is required. It does not default to unread.
        Json noRead = noticeJson("hongguo:2");
        noRead.erase("read");
        row("read flag missing", stateJson(seasonsOf({noRead})), seasons);

        // The ids run from hongguo:0 to hongguo:200, which makes 201 notices, one over the limit.
        // Erasing the last leaves exactly 200, which must be accepted.
        Json full = Json::object();
        for (int i = 0; i < 201; ++i)
            full["hongguo:" + std::to_string(i)] = noticeJson("hongguo:" + std::to_string(i));
        row("201 notices", stateJson(full), seasons);
        full.erase("hongguo:200");
        row("200 notices", stateJson(full), {});
        // The notices are checked first.
        Json both = stateJson(seasonsOf({noticeJson("fanqie:2")}));
        both["status"] = "gone";
        row("bad notice and bad status", both, seasons);
    }

    void reader()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        const Json value = Json::parse(text.constData());
        // One slot serves both outcomes. An accepted value needs a row with an empty message and
        // must survive writing and reading again. A refused one must give the row's message, so an
        // unexpected refusal fails against the empty text.
        try {
            const FollowState state = FollowState::fromJson(value);
            QVERIFY2(message.isEmpty(), "accepted");
            QCOMPARE(FollowState::fromJson(state.toJson()), state);
        } catch (const FormatError &error) {
            QCOMPARE(error.message(), message);
        }
    }

    void writesMembersInOrder()
    {
        // Without notices the seriesSeasons member is left out, while a missing baseline is
        // written as an explicit null.
        const FollowState plain(S::Watched, true, 12, none());
        QVERIFY(plain.toJson() == j(R"({"status":"watched","manuallyWatched":true,"knownEpisodes":12,"readEpisodes":null})"));
        // The notices are given as 9 before 5 to show that their order is kept and not sorted by
        // id. Comparing the dumped text makes member order count.
        const FollowState noticed(S::Planned, false, 3, 3, {notice("hongguo:9", true), notice("hongguo:5", false, 3)});
        const Json written = noticed.toJson();
        QCOMPARE(QString::fromStdString(json::dump(written)),
                 QStringLiteral(R"({"status":"planned","manuallyWatched":false,"knownEpisodes":3,"readEpisodes":3,)"
                                R"("seriesSeasons":{"hongguo:9":{"id":"hongguo:9","title":"逆袭第二季","season":2,)"
                                R"("unit":"季","read":true},"hongguo:5":{"id":"hongguo:5","title":"逆袭第二季",)"
                                R"("season":3,"unit":"季","read":false}}})"));
        QCOMPARE(FollowState::fromJson(written), noticed);
    }

    void initial_data()
    {
        QTest::addColumn<qint64>("episodes");
        QTest::addColumn<std::optional<WatchEntry>>("watch");
        QTest::addColumn<FollowState>("expected");
        const std::optional<WatchEntry> nothing;
        // A count of 0, or a negative one, means that no episodes are known, so there is no
        // baseline either. A positive count sets both numbers, so a newly followed drama starts
        // without updates.
        QTest::newRow("no episodes") << qint64(0) << nothing << FollowState(S::Planned, false, 0, none());
        QTest::newRow("negative count") << qint64(-4) << nothing << FollowState(S::Planned, false, 0, none());
        QTest::newRow("ten episodes") << qint64(10) << nothing << FollowState(S::Planned, false, 10, 10);
        // 5,000,000,000 exceeds 32 bits as well as the reader's limit. It must be held to
        // 1,000,000, not wrapped, or the state could not be read back.
        QTest::newRow("count held to the stored bound")
            << qint64(5'000'000'000) << nothing << FollowState(S::Planned, false, 1'000'000, 1'000'000);
        QTest::newRow("started") << qint64(10) << std::optional(watchAt(2, 5)) << FollowState(S::Watching, false, 10, 10);
        // Position 299.5 of 300 on episode 10 of 10 counts as finished, which gives Watched
        // without the manual flag. An entry at position 0 counts as not started and leaves
        // Planned.
        QTest::newRow("last episode finished")
            << qint64(10) << std::optional(watchAt(10, 299.5)) << FollowState(S::Watched, false, 10, 10);
        QTest::newRow("not started") << qint64(10) << std::optional(watchAt(10, 0)) << FollowState(S::Planned, false, 10, 10);
        // The drama gives no count, so the first positive one, 12 from the entry's record, becomes
        // both known count and baseline.
        QTest::newRow("entry's record announces more")
            << qint64(0) << std::optional(watchAt(1, 1, 300, 12)) << FollowState(S::Watching, false, 12, 12);
        // The drama's own 3 becomes the baseline first. The entry's count then raises only the
        // known number, held to 1,000,000, so the difference shows as new episodes.
        QTest::newRow("entry's record beyond the bound")
            << qint64(3) << std::optional(watchAt(1, 1, 300, 2'000'000)) << FollowState(S::Watching, false, 1'000'000, 3);
    }

    void initial()
    {
        QFETCH(qint64, episodes);
        QFETCH(std::optional<WatchEntry>, watch);
        QFETCH(FollowState, expected);
        // A null pointer stands for a drama that has no watch entry.
        const FollowState state = FollowState::initial(dramaWith(episodes), watch ? &*watch : nullptr);
        QCOMPARE(state, expected);
        // Reading the result back applies the reader's bounds, so a derived state that could not
        // be stored fails here.
        QCOMPARE(FollowState::fromJson(state.toJson()), state);
    }

    void observe_data()
    {
        QTest::addColumn<FollowState>("state");
        QTest::addColumn<qint64>("episodes");
        QTest::addColumn<FollowState>("expected");
        const SeriesSeasons notices{notice("hongguo:2")};
        // The first positive count fills the empty baseline, so the 12 episodes are not announced
        // as new. From then on observing moves only the known count: 15 over a baseline of 12
        // leaves 3 new ones.
        QTest::newRow("first count becomes the baseline")
            << FollowState(S::Planned, false, 0, none()) << qint64(12) << FollowState(S::Planned, false, 12, 12);
        QTest::newRow("new episodes over the baseline")
            << FollowState(S::Planned, false, 12, 12) << qint64(15) << FollowState(S::Planned, false, 15, 12);
        // A source that reports fewer episodes for a while must not lower the known count, or the
        // return to 15 would look like growth.
        QTest::newRow("fewer episodes: known only grows")
            << FollowState(S::Watching, false, 15, 12) << qint64(3) << FollowState(S::Watching, false, 15, 12);
        QTest::newRow("unknown count keeps no baseline")
            << FollowState(S::Planned, false, 0, none()) << qint64(0) << FollowState(S::Planned, false, 0, none());
        // A status reached by playback is undone by growth: with 11 known, having finished 10 is
        // no longer the end. A status set by hand stays Watched and only gains updates.
        QTest::newRow("automatic watched back to watching")
            << FollowState(S::Watched, false, 10, 10) << qint64(11) << FollowState(S::Watching, false, 11, 10);
        QTest::newRow("automatic watched without growth")
            << FollowState(S::Watched, false, 10, 10) << qint64(10) << FollowState(S::Watched, false, 10, 10);
        QTest::newRow("manual watched stays")
            << FollowState(S::Watched, true, 10, 10) << qint64(11) << FollowState(S::Watched, true, 11, 10);
        QTest::newRow("notices kept")
            << FollowState(S::Planned, false, 1, 1, notices) << qint64(2) << FollowState(S::Planned, false, 2, 1, notices);
        QTest::newRow("count held to the stored bound")
            << FollowState(S::Planned, false, 0, none()) << qint64(1'000'001)
            << FollowState(S::Planned, false, 1'000'000, 1'000'000);
        // The reported count has to be held to the bound before it is compared. Comparing
        // 3,000,000,000 with the stored 1,000,000 would look like growth and wrongly reopen the
        // drama.
        QTest::newRow("bound reached: no growth, stays watched")
            << FollowState(S::Watched, false, 1'000'000, 1'000'000) << qint64(3'000'000'000)
            << FollowState(S::Watched, false, 1'000'000, 1'000'000);
    }

    void observe()
    {
        QFETCH(FollowState, state);
        QFETCH(qint64, episodes);
        QFETCH(FollowState, expected);
        const FollowState observed = state.observe(dramaWith(episodes));
        QCOMPARE(observed, expected);
        QCOMPARE(FollowState::fromJson(observed.toJson()), observed);
    }

    void afterPlayback_data()
    {
        QTest::addColumn<FollowState>("state");
        QTest::addColumn<WatchEntry>("watch");
        QTest::addColumn<FollowState>("expected");
        const FollowState ten(S::Planned, false, 10, 10);
        // An episode is finished from one second before its end: 299 of 300 is enough, 298.5 is
        // not. Finishing an episode gives Watched only when its number reaches the known count.
        QTest::newRow("a second short of the last episode's end")
            << ten << watchAt(10, 299, 300) << FollowState(S::Watched, false, 10, 10);
        QTest::newRow("the episode before the last") << ten << watchAt(9, 299, 300) << FollowState(S::Watching, false, 10, 10);
        QTest::newRow("last episode not finished") << ten << watchAt(10, 298.5, 300) << FollowState(S::Watching, false, 10, 10);
        QTest::newRow("beyond the last known") << ten << watchAt(11, 300, 300) << FollowState(S::Watched, false, 10, 10);
        // Position 1 of 1 reaches the end but must not count as finished. With the one-second
        // margin alone, such an entry would be finished from position 0.
        QTest::newRow("duration of one second is never finished")
            << ten << watchAt(10, 1, 1) << FollowState(S::Watching, false, 10, 10);
        // With no known count there is no last episode, so even a finished episode gives only
        // Watching.
        QTest::newRow("no known episodes never watched")
            << FollowState(S::Planned, false, 0, none()) << watchAt(1, 300, 300) << FollowState(S::Watching, false, 0, none());
        // At position 0 playback itself changes nothing, but the entry's record is still observed.
        // Its 12 episodes against 10 reopen the automatic Watched.
        QTest::newRow("position 0: only the observation")
            << FollowState(S::Watched, false, 10, 10) << watchAt(3, 0, 300, 12) << FollowState(S::Watching, false, 12, 10);
        QTest::newRow("manual watched is kept")
            << FollowState(S::Watched, true, 20, 20) << watchAt(20, 300, 300) << FollowState(S::Watched, true, 20, 20);
        QTest::newRow("manual watched ignores a restart")
            << FollowState(S::Watched, true, 20, 20) << watchAt(1, 5, 300) << FollowState(S::Watched, true, 20, 20);
        QTest::newRow("watched goes back on an earlier episode")
            << FollowState(S::Watched, false, 10, 10) << watchAt(2, 5, 300) << FollowState(S::Watching, false, 10, 10);
        // The record's count is applied before the episode is judged. With 12 known, finishing
        // episode 10 is not the end, so the result is Watching; the other order would give
        // Watched.
        QTest::newRow("the entry's record counts first")
            << ten << watchAt(10, 300, 300, 12) << FollowState(S::Watching, false, 12, 10);
    }

    void afterPlayback()
    {
        QFETCH(FollowState, state);
        QFETCH(WatchEntry, watch);
        QFETCH(FollowState, expected);
        QCOMPARE(state.afterPlayback(watch), expected);
    }

    void withStatus_data()
    {
        QTest::addColumn<FollowState>("state");
        QTest::addColumn<int>("status");
        QTest::addColumn<FollowState>("expected");
        // Choosing Watched sets the manual flag and lifts the baseline to the known count, here
        // from 12 to 20, so pending updates disappear. Other choices clear the flag and leave the
        // baseline alone.
        QTest::newRow("watched acknowledges every episode")
            << FollowState(S::Watching, false, 20, 12) << int(S::Watched) << FollowState(S::Watched, true, 20, 20);
        // With nothing known the baseline stays empty instead of becoming 0.
        QTest::newRow("watched with no known episodes keeps the baseline")
            << FollowState(S::Planned, false, 0, none()) << int(S::Watched) << FollowState(S::Watched, true, 0, none());
        QTest::newRow("watching clears the manual flag")
            << FollowState(S::Watched, true, 20, 20) << int(S::Watching) << FollowState(S::Watching, false, 20, 20);
        QTest::newRow("planned keeps the baseline")
            << FollowState(S::Watching, false, 20, 12) << int(S::Planned) << FollowState(S::Planned, false, 20, 12);
    }

    void withStatus()
    {
        QFETCH(FollowState, state);
        QFETCH(int, status);
        QFETCH(FollowState, expected);
        QCOMPARE(state.withStatus(FollowStatus(status)), expected);
    }

    // Follows a choice made by hand through the other steps. The baseline is 20 from the start,
    // playback leaves the state as it is, and observing 24 raises only the known count, so the
    // label shows 24 - 20 = 4 new episodes.
    void manualWatchedSurvivesPlaybackAndNewEpisodes()
    {
        const FollowState chosen = FollowState::initial(dramaWith(20)).withStatus(S::Watched);
        const FollowState played = chosen.afterPlayback(watchAt(20, 300, 300)).observe(dramaWith(24));
        QCOMPARE(played, FollowState(S::Watched, true, 24, 20));
        QCOMPARE(played.updateLabel(), QStringLiteral("4 集更新"));
    }

    void markRead()
    {
        // Both kinds of update are pending: three episodes over the baseline and one unread
        // notice. Marking as read must settle both in one call and return a new state.
        const FollowState state(S::Watching, false, 15, 12, {notice("hongguo:2"), notice("hongguo:3", true)});
        const FollowState read = state.markRead();
        QCOMPARE(read, FollowState(S::Watching, false, 15, 15, {notice("hongguo:2", true), notice("hongguo:3", true)}));
        QVERIFY(!read.hasUpdates());
        // With no known episodes a baseline of 0 becomes empty, the same form that initial and
        // observe give.
        QCOMPARE(FollowState(S::Watched, true, 0, 0).markRead(), FollowState(S::Watched, true, 0, none()));
    }

    void markSeriesSeasonRead()
    {
        const FollowState state(S::Planned, false, 1, 1, {notice("hongguo:2"), notice("hongguo:3", true)});
        QCOMPARE(state.markSeriesSeasonRead(QStringLiteral("hongguo:2")),
                 FollowState(S::Planned, false, 1, 1, {notice("hongguo:2", true), notice("hongguo:3", true)}));
        // Marking a notice that is already read, or an id that has no notice, gives an equal state
        // and no error.
        QCOMPARE(state.markSeriesSeasonRead(QStringLiteral("hongguo:3")), state);
        QCOMPARE(state.markSeriesSeasonRead(QStringLiteral("hongguo:4")), state);
        // Works on a copy because the original is const. Once emptied, it must equal a state built
        // without any notices.
        FollowState cleared = state;
        cleared.seriesSeasons.clear();
        QCOMPARE(cleared, FollowState(S::Planned, false, 1, 1));
        QCOMPARE(notice("hongguo:2").markRead(), notice("hongguo:2", true));
    }

    void updateLabel_data()
    {
        // The label joins the episode gap and the number of unread notices with " · " and leaves
        // out a part that is zero. Notices already read count neither in newSeasons nor in
        // hasUpdates.
        QTest::addColumn<FollowState>("state");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("newSeasons");
        QTest::addColumn<bool>("hasUpdates");
        QTest::newRow("nothing new") << FollowState(S::Planned, false, 12, 12) << QString() << 0 << false;
        QTest::newRow("no baseline") << FollowState(S::Planned, false, 0, none()) << QString() << 0 << false;
        QTest::newRow("new episodes") << FollowState(S::Planned, false, 15, 12) << QStringLiteral("3 集更新") << 0 << true;
        QTest::newRow("read notice only")
            << FollowState(S::Planned, false, 12, 12, {notice("hongguo:2", true)}) << QString() << 0 << false;
        QTest::newRow("unread notice")
            << FollowState(S::Planned, false, 12, 12, {notice("hongguo:2"), notice("hongguo:3", true)})
            << QStringLiteral("新季 1 部") << 1 << true;
        QTest::newRow("both")
            << FollowState(S::Watching, false, 14, 12, {notice("hongguo:2")}) << QStringLiteral("2 集更新 · 新季 1 部")
            << 1 << true;
    }

    void updateLabel()
    {
        QFETCH(FollowState, state);
        QFETCH(QString, label);
        QFETCH(int, newSeasons);
        QFETCH(bool, hasUpdates);
        QCOMPARE(state.updateLabel(), label);
        QCOMPARE(state.newSeasons(), newSeasons);
        QCOMPARE(state.hasUpdates(), hasUpdates);
    }

    // A drama followed before its count is known must not report its whole first count as new.
    // Observing 12 only sets the baseline; observing 15 then gives 15 - 12 = 3.
    void updatesAfterTheFirstCount()
    {
        FollowState state = FollowState::initial(dramaWith(0));
        QCOMPARE(state.readEpisodes, none());
        state = state.observe(dramaWith(12));
        QCOMPARE(state.updateLabel(), QString());
        state = state.observe(dramaWith(15));
        QCOMPARE(state.updateLabel(), QStringLiteral("3 集更新"));
    }

    void resumeEpisodeIndex_data()
    {
        QTest::addColumn<QList<qint64>>("numbers");
        QTest::addColumn<std::optional<WatchEntry>>("watch");
        QTest::addColumn<qsizetype>("index");
        // Numbers start at 1 but the result is an index from 0, so an unfinished episode 4 resumes
        // at index 3 and a finished one moves on to index 4.
        const QList<qint64> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        QTest::newRow("empty list") << QList<qint64>() << std::optional(watchAt(3, 10)) << qsizetype(0);
        QTest::newRow("no entry") << ten << std::optional<WatchEntry>() << qsizetype(0);
        QTest::newRow("unfinished episode") << ten << std::optional(watchAt(4, 10)) << qsizetype(3);
        QTest::newRow("finished episode: the next") << ten << std::optional(watchAt(4, 300)) << qsizetype(4);
        // Nothing follows the last episode, so the index stays at 9 and does not run past the
        // list. A number beyond the list ends there too.
        QTest::newRow("finished last episode") << ten << std::optional(watchAt(10, 300)) << qsizetype(9);
        QTest::newRow("not in the list, beyond") << ten << std::optional(watchAt(12, 10)) << qsizetype(9);
        // A missing number resumes at the first greater one: 3 is absent from 1, 2, 5, 6, so
        // episode 5 at index 2 is chosen.
        QTest::newRow("not in the list, between")
            << QList<qint64>{1, 2, 5, 6} << std::optional(watchAt(3, 10)) << qsizetype(2);
        QTest::newRow("not in the list, before") << QList<qint64>{3, 4} << std::optional(watchAt(1, 10)) << qsizetype(0);
        QTest::newRow("repeated number: the first")
            << QList<qint64>{1, 2, 2, 3} << std::optional(watchAt(2, 10)) << qsizetype(1);
        // The next episode is found by number, scanning from the front. After finishing 2 the
        // first greater number is 5 at index 0, not the neighbouring 3 at index 3.
        QTest::newRow("unordered list: first greater number")
            << QList<qint64>{5, 1, 2, 3} << std::optional(watchAt(2, 300)) << qsizetype(0);
    }

    void resumeEpisodeIndex()
    {
        QFETCH(QList<qint64>, numbers);
        QFETCH(std::optional<WatchEntry>, watch);
        QFETCH(qsizetype, index);
        QList<Episode> episodes;
        // The JSON has no currentEpisode, so Episode::fromJson takes the number from the position
        // argument. That lets the table build gaps, repeats and any order.
        for (const qint64 number : numbers)
            episodes.append(Episode::fromJson(Json{{"id", std::to_string(number)}}, number));
        // The leading :: is needed because this slot has the same name as the free function and
        // would hide it.
        QCOMPARE(::resumeEpisodeIndex(episodes, watch ? &*watch : nullptr), index);
    }
};

RECORD_TEST_MAIN(TestFollowState)
#include "tst_follow_state.moc"
