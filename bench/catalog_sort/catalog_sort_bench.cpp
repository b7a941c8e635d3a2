// Sorting, filtering and searching a large catalogue, against a plain stable sort of the same list by title in
// the same run. A re-sort should fit in one frame at 60 Hz (16 ms).
#include "common/rounds.h"
#include "data/catalog/catalog_sort.h"
#include "core/drama.h"

#include <QDate>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kDramas = 20000;
constexpr int kRounds = 15;

// `from` must not be empty. An entry listed several times is drawn more often, which is how the
// lists in `catalogue` set their weights.
QString pick(QRandomGenerator &random, const QStringList &from)
{
    return from[random.bounded(from.size())];
}

// Builds titles, texts and figures in the mixed spellings that sorting has to read. All draws come
// from one generator, so adding or moving a draw changes every value after it.
QList<Drama> catalogue()
{
    const QStringList openings{"霸道总裁", "重生之", "闪婚", "豪门千金", "神医", "战神归来", "离婚后", "穿越",
                               "Love in ", "我的", "逆袭", "隐婚", "萌宝", "都市", "龙王"};
    const QStringList middles{"爱上我", "她的秘密", "妈咪别跑", "归来", "的复仇", "甜妻", "首富", "Seoul",
                              "不好惹", "宠上天", "Story", "的逆袭人生", "追妻火葬场"};
    // Three of the twelve entries are empty, so about a quarter of the titles carry no season.
    const QStringList seasons{"", "", "", "第二季", "第3季", "第十二季", "第一百零五部", "（第2部）", " 2", " 10",
                              "·第二十季", "：续集"};
    const QStringList words{"她", "重生", "回到", "十八岁", "那年", "，", "决定", "改写", "命运", "。", "豪门", "总裁",
                            "甜宠", "复仇", "真相", "一场", "意外", "让", "两人", "相遇", "“", "”", "却", "发现",
                            "身份", "隐藏", "多年", "Boss", "CEO"};
    const QStringList tags{"甜宠", "总裁", "重生", "逆袭", "复仇", "都市", "古装", "萌宝", "战神", "虐恋", "悬疑"};
    const QStringList units{"", "万", "万", "亿", "w", "W+", "k"};
    const QStringList suffixes{"", "", "次播放", "人看过", "热度", "+"};
    const QStringList releases{"", "finished", "ongoing", "completed", "unknown"};
    // A fixed seed gives the same catalogue on each run, which keeps the figures of two runs
    // comparable.
    QRandomGenerator random(7);
    QList<Drama> dramas;
    dramas.reserve(kDramas);
    for (int i = 0; i < kDramas; ++i) {
        QString description;
        const int length = random.bounded(20, 60);
        for (int w = 0; w < length; ++w)
            description += pick(random, words);
        QStringList dramaTags;
        // Between none and four tags, and the same tag can be drawn twice.
        const int tagCount = random.bounded(0, 5);
        for (int t = 0; t < tagCount; ++t)
            dramaTags.append(pick(random, tags));
        // Runs from 0.1 to 999.8: a draw of 1234 becomes "123.4", a draw of 10 becomes "1".
        const QString figure = QString::number(random.bounded(1, 9999) / 10.0);
        // About one drama in ten has no heat at all. The others get texts such as "123.4万次播放",
        // with number, unit and suffix to take apart.
        const QString heat = random.bounded(10) == 0 ? QString() : figure + pick(random, units) + pick(random, suffixes);
        const QString views = random.bounded(8) == 0
            ? QString()
            : QString::number(random.bounded(1, 99999)) + pick(random, units) + pick(random, suffixes);
        // Sources give a publication day, now and then with a time, and some give none.
        const QDate day = QDate(2022, 1, 1).addDays(random.bounded(1000));
        QString date;
        // Of 30 equally likely forms, four leave the day out, one gives words instead of a date,
        // two add a time and the other 23 give the plain ISO day.
        const int form = random.bounded(30);
        if (form < 4)
            date = QString();
        else if (form == 4)
            date = QStringLiteral("近期上线");
        else if (form < 7)
            date = day.toString(Qt::ISODate) + QStringLiteral(" 20:00:00");
        else
            date = day.toString(Qt::ISODate);
        Drama drama;
        // Drawn from 1 to 199,999 without a check for repeats, so two dramas may share an id.
        drama.id = QStringLiteral("hongguo:%1").arg(random.bounded(1, kDramas * 10));
        drama.title = pick(random, openings) + pick(random, middles) + pick(random, seasons);
        drama.description = description;
        drama.heat = heat;
        drama.views = views;
        drama.onlineDate = date;
        drama.tags = dramaTags;
        drama.releaseStatus = pick(random, releases);
        drama.episodes = random.bounded(1, 120);
        dramas.append(std::move(drama));
    }
    return dramas;
}

// Each operation adds the size or count it produced, which keeps its work from being dropped as
// unused.
qsizetype sink = 0;

} // namespace

int main()
{
    const QList<Drama> dramas = catalogue();

    std::vector<bench::Operation> operations;
    // QList shares its data on copying, so the real copy is made when `begin` is called for the
    // sort. It is part of each run, because a list already sorted would be less work.
    operations.push_back({QStringLiteral("baseline: copy and std::stable_sort by QString::compare of the titles"), [&] {
                              QList<Drama> copy = dramas;
                              std::stable_sort(copy.begin(), copy.end(), [](const Drama &a, const Drama &b) {
                                  return a.title.compare(b.title) < 0;
                              });
                              sink += copy.size();
                          }});
    // `sort` is captured by value, since the operations run after this loop has ended. The empty
    // release asks for no filter.
    for (const CatalogSort sort : kCatalogSorts) {
        operations.push_back({QStringLiteral("sortCatalog ") + catalogSortName(sort),
                              [&dramas, sort] { sink += sortCatalog(dramas, sort, QString()).size(); }});
    }
    for (const QString &release : QStringList{QStringLiteral("finished"), QStringLiteral("unknown")}) {
        // Source order goes with the filter here, and the season sort follows as an operation of
        // its own, so the two rows show what sorting adds.
        operations.push_back({QStringLiteral("filter ") + release,
                              [&dramas, release] { sink += sortCatalog(dramas, CatalogSort::Source, release).size(); }});
        operations.push_back({QStringLiteral("filter ") + release + QStringLiteral(" + sort season"),
                              [&dramas, release] { sink += sortCatalog(dramas, CatalogSort::Season, release).size(); }});
    }
    // One keystroke of the home's local filter: the query is made ready once, then every drama is matched. A long
    // query must cost about what a short one does, the drama's own text being the work.
    const QString pasted = QStringLiteral("她重生回到十八岁那年 决定改写命运 豪门总裁甜宠复仇 真相是一场意外 让两人相遇却发现身份 "
                                          "隐藏多年的 Boss 和 CEO 都市萌宝战神 古装虐恋悬疑逆袭 甜宠总裁重生逆袭复仇都市古装萌宝战神虐恋 第二季");
    // The 10-character and the 100-character query must stay last and in this order, because the
    // comparison at the end finds them by position. `left` returns a shorter text whole, so
    // `pasted` needs at least 100 characters.
    const QStringList queries{QStringLiteral("甜宠 总裁"), QStringLiteral("ceo"), QStringLiteral("战神归来 第二季"),
                              pasted.left(10), pasted.left(100)};
    for (const QString &query : queries) {
        operations.push_back({QStringLiteral("matchesDramaQuery %1 characters \"%2\" over all")
                                  .arg(query.size())
                                  .arg(query.size() > 20 ? query.left(12) + QStringLiteral("…") : query),
                              [&dramas, query] {
                                  // Built inside the timed operation, so the cost of making the
                                  // query ready counts once per run, and the matching then reuses
                                  // it for all 20,000 dramas.
                                  const DramaQuery prepared(query);
                                  sink += std::count_if(dramas.cbegin(), dramas.cend(), [&](const Drama &drama) {
                                      return matchesDramaQuery(drama, prepared);
                                  });
                              }});
    }
    // For comparison: the query made ready again for every drama.
    operations.push_back({QStringLiteral("matchesDramaQuery 100 characters, query made ready per drama"), [&dramas, pasted] {
                              const QString query = pasted.left(100);
                              sink += std::count_if(dramas.cbegin(), dramas.cend(), [&](const Drama &drama) {
                                  // The DramaQuery is a temporary that lives until the match has
                                  // returned, so it is built and destroyed 20,000 times per run.
                                  return matchesDramaQuery(drama, DramaQuery(query));
                              });
                          }});

    bench::runRounds(operations, kRounds);

    std::printf("%d dramas, %d rounds; best and median ms per operation\n", kDramas, kRounds);
    bench::printRounds(operations, 2);
    // Counted from the end: the last operation makes the query ready per drama, the one before it
    // is the 100-character query and the third from last the 10-character one. An operation added
    // after them shifts these positions. `front` is read as the best time, so `ms` must be in
    // ascending order.
    const double shortQuery = operations[operations.size() - 3].ms.front();
    const double longQuery = operations[operations.size() - 2].ms.front();
    // With 2.50 ms for the short query and 3.00 ms for the long one this prints 1.20x. The 1.5x is
    // part of the text and does not affect the exit code.
    std::printf("100-character query against the 10-character one: %.2fx (best %.2f ms against %.2f ms; at most 1.5x)\n",
                longQuery / shortQuery, longQuery, shortQuery);
    // A sum of zero means that no operation returned or matched anything, and the run then ends
    // with an error code.
    return sink == 0 ? 1 : 0;
}
