#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <optional>

class Drama;

// The orders a catalogue can be shown in; stored by name.
enum class CatalogSort { Source, Name, Season, Date, Heat, Views };

// Every value, in the order the sort sheet offers them.
inline constexpr std::array<CatalogSort, 6> kCatalogSorts{CatalogSort::Source, CatalogSort::Name, CatalogSort::Season,
                                                          CatalogSort::Date,   CatalogSort::Heat, CatalogSort::Views};

// "source", "name", "season", "date", "heat", "views".
[[nodiscard]] QString catalogSortName(CatalogSort sort);
[[nodiscard]] std::optional<CatalogSort> catalogSortFromName(QStringView name);
// What the sort sheet and the sort button's tooltip show.
[[nodiscard]] QString catalogSortLabel(CatalogSort sort);

// The dramas whose release status passes the release filter (one of the values CatalogView::isRelease accepts;
// "" keeps every drama), ordered by `sort`. Equal keys keep the delivered order.
[[nodiscard]] QList<Drama> sortCatalog(const QList<Drama> &dramas, CatalogSort sort, const QString &release);

// The value of a Chinese numeral digit (零 and 〇 0, 一 1, 二 两 兩 2, ... 九 9); -1 for any other character.
[[nodiscard]] int chineseNumeralDigit(char16_t c);

// A heat or view figure given as text ("1.2万", "3.5亿次播放", "12W+"); none when the text is no such figure.
[[nodiscard]] std::optional<double> catalogMetric(const QString &text);

// The one normalisation of typed and compared text: full-width ASCII folded, lower case, white space and
// punctuation removed.
[[nodiscard]] QString normalizedSearchText(const QString &text);

// A title prepared once for natural comparison, so a sort does the text work once per title, not per comparison.
class NaturalTitleKey
{
public:
    explicit NaturalTitleKey(const QString &title);

    // Negative, zero or positive.
    [[nodiscard]] static int compare(const NaturalTitleKey &a, const NaturalTitleKey &b);

private:
    // The normalised title with season numerals in ASCII digits.
    QString m_text;
};

// Title order in which numbers count as numbers: "第二季" before "第10季", "第2集" before "第10集".
[[nodiscard]] int naturalTitleCompare(const QString &a, const QString &b);

// The longest text a search field takes: a longer paste is cut there, so no query ever reaching the filter or
// the core is longer.
constexpr qsizetype kMaxSearchTextLength = 500;

// A typed query made ready for matching: trimmed, split at runs of white space, each piece normalised, empty
// and repeated pieces dropped. Built once per keystroke, never per drama, so a long paste costs its
// normalisation once rather than once for every drama of the list.
class DramaQuery
{
public:
    DramaQuery() = default;
    explicit DramaQuery(const QString &query);

    // A query without words matches every drama.
    [[nodiscard]] bool matchesAll() const { return m_words.isEmpty(); }
    [[nodiscard]] const QStringList &words() const { return m_words; }
    // Whether every word occurs in `searchText`, a drama's text as dramaSearchText gives it.
    [[nodiscard]] bool matches(const QString &searchText) const;

private:
    QStringList m_words;
};

// Whether every word of the query occurs in the drama's title, description or tags; a blank query matches all.
[[nodiscard]] bool matchesDramaQuery(const Drama &drama, const DramaQuery &query);

// The drama's searched text, normalised: for a list filtered at every keystroke, made once and kept.
[[nodiscard]] QString dramaSearchText(const Drama &drama);
