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

// Whether every word of the query occurs in the drama's title, description or tags; a blank query matches all.
[[nodiscard]] bool matchesDramaQuery(const Drama &drama, const QString &query);

// matchesDramaQuery in two halves, for a list filtered at every keystroke: the drama's searched text,
// normalised once and kept, and the query's normalised words.
[[nodiscard]] QString dramaSearchText(const Drama &drama);
[[nodiscard]] QStringList dramaQueryWords(const QString &query);
[[nodiscard]] bool matchesQueryWords(const QString &searchText, const QStringList &words);
