#include "data/catalog/catalog_sort.h"

#include "core/date_time.h"
#include "core/drama.h"
#include "core/json.h"

#include <QHash>
#include <QSet>
#include <QVarLengthArray>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace {

constexpr char16_t kSeasonPrefix = u'第';

// White space in the Unicode sense (the White_Space property, U+3000 included), not only ASCII.
bool isWhiteSpace(char16_t c)
{
    if (c < 0x80)
        return c == u' ' || (c >= u'\t' && c <= u'\r');
    switch (c) {
    case 0x0085: case 0x00A0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Han, kana and hangul have no case: most titles and synopses need no case pass beyond ASCII.
bool isCaseless(char16_t c)
{
    return (c >= 0x3040 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3);
}

bool isAsciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Punctuation that separates words without being part of them, in titles and typed queries alike.
bool isSeparatorPunctuation(char16_t c)
{
    switch (c) {
    case u'，': case u'。': case u'！': case u'？': case u'、': case u'：': case u'；': case u'·':
    case u'「': case u'」': case u'『': case u'』': case u'（': case u'）': case u'【': case u'】':
    case u'《': case u'》': case u'“': case u'”': case u'‘': case u'’':
    case u'.': case u',': case u'!': case u'?': case u':': case u';': case u'-': case u'_': case u'/':
    case u'(': case u')': case u'[': case u']': case u'{': case u'}':
        return true;
    default:
        return false;
    }
}

int sign(qsizetype value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Code-unit order. Inline: sort keys mostly differ within their first few characters, where a library call costs
// more than the comparison itself.
int compareUnits(QStringView a, QStringView b)
{
    const qsizetype common = std::min(a.size(), b.size());
    const QChar *x = a.data();
    const QChar *y = b.data();
    for (qsizetype i = 0; i < common; ++i) {
        if (x[i] != y[i])
            return x[i].unicode() < y[i].unicode() ? -1 : 1;
    }
    return sign(a.size() - b.size());
}

bool isSeasonNumeral(char16_t c)
{
    return isAsciiDigit(c) || chineseNumeralDigit(c) >= 0 || c == u'十' || c == u'百';
}

// The number a season numeral spells ("12", "十二", "一百零五"); none when it would not fit in 64 bits.
std::optional<qint64> seasonNumber(QStringView numeral)
{
    qint64 pending = 0;
    if (std::all_of(numeral.begin(), numeral.end(), [](QChar c) { return isAsciiDigit(c.unicode()); })) {
        for (const QChar c : numeral) {
            if (__builtin_mul_overflow(pending, 10, &pending) || __builtin_add_overflow(pending, c.unicode() - u'0', &pending))
                return std::nullopt;
        }
        return pending;
    }
    qint64 sum = 0;
    for (const QChar c : numeral) {
        if (const int digit = chineseNumeralDigit(c.unicode()); digit >= 0) {
            if (__builtin_mul_overflow(pending, 10, &pending) || __builtin_add_overflow(pending, digit, &pending))
                return std::nullopt;
            continue;
        }
        // Everything else in the numeral is a unit: 百 a hundred, 十 (and a stray ASCII digit) ten.
        const qint64 unit = c.unicode() == u'百' ? 100 : 10;
        qint64 part = 0;
        if (__builtin_mul_overflow(pending == 0 ? 1 : pending, unit, &part) || __builtin_add_overflow(sum, part, &sum))
            return std::nullopt;
        pending = 0;
    }
    if (__builtin_add_overflow(sum, pending, &sum))
        return std::nullopt;
    return sum;
}

// Rewrites every "第<numeral>季" or "第<numeral>部" with the season number in ASCII digits, the same as replacing
// the matches of 第([0-9零〇一二两兩三四五六七八九十百]+)([季部]) from left to right.
QString withSeasonDigits(QString text)
{
    const QStringView view(text);
    const qsizetype n = view.size();
    QString out;
    qsizetype copied = 0;
    for (qsizetype i = view.indexOf(kSeasonPrefix); i >= 0; i = view.indexOf(kSeasonPrefix, i + 1)) {
        qsizetype end = i + 1;
        while (end < n && isSeasonNumeral(view[end].unicode()))
            ++end;
        if (end == i + 1 || end == n || (view[end] != u'季' && view[end] != u'部'))
            continue;
        // A numeral too large for 64 bits stays as written.
        if (const auto number = seasonNumber(view.mid(i + 1, end - i - 1))) {
            out.reserve(n);
            out += view.mid(copied, i + 1 - copied);
            out += QString::number(*number);
            out += view[end];
            copied = end + 1;
        }
        i = end;
    }
    if (copied == 0)
        return text;
    out += view.mid(copied);
    return out;
}

// Milliseconds since the epoch of an ISO-8601 date or date-time; local time when it names no zone.
std::optional<qint64> onlineDateMs(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const std::optional<DateTime> at = DateTime::parse(json::toStd(text));
    if (!at)
        return std::nullopt;
    const qint64 micros = at->microsSinceEpoch();
    return micros / 1000 - (micros % 1000 < 0 ? 1 : 0);
}

QString releaseOf(const Drama &drama)
{
    static const QString completed = QStringLiteral("completed");
    static const QString finished = QStringLiteral("finished");
    return drama.releaseStatus == completed ? finished : drama.releaseStatus;
}

bool passesRelease(const Drama &drama, const QString &release)
{
    const QString status = releaseOf(drama);
    if (release == u"unknown")
        return status.isEmpty() || status == u"unknown";
    return status == release;
}

// Appends the normalised form of `text` except for case beyond ASCII; tells whether that pass is still needed.
// Every character normalises on its own, so parts appended one after another normalise as their concatenation.
bool appendNormalized(QString &out, QStringView text)
{
    const qsizetype start = out.size();
    out.resize(start + text.size());
    char16_t *to = reinterpret_cast<char16_t *>(out.data()) + start;
    bool caseLeft = false;
    for (const QChar qc : text) {
        char16_t c = qc.unicode();
        if (isCaseless(c)) {
            *to++ = c;
            continue;
        }
        if (c >= 0xFF01 && c <= 0xFF5E)
            c -= 0xFEE0;
        // Lower-casing never makes or unmakes a separator, so separators can go before the case is folded.
        if (isWhiteSpace(c) || isSeparatorPunctuation(c))
            continue;
        if (c >= u'A' && c <= u'Z')
            c += u'a' - u'A';
        else if (c >= 0x80)
            caseLeft = true;
        *to++ = c;
    }
    out.truncate(to - reinterpret_cast<const char16_t *>(out.constData()));
    return caseLeft;
}

// Descending by metric, dramas without one last; equal metrics compare equal.
int compareMetrics(const std::optional<double> &a, const std::optional<double> &b)
{
    if (!a || !b)
        return int(bool(b)) - int(bool(a));
    return *a > *b ? -1 : (*a < *b ? 1 : 0);
}

} // namespace

int chineseNumeralDigit(char16_t c)
{
    switch (c) {
    case u'零': case u'〇': return 0;
    case u'一': return 1;
    case u'二': case u'两': case u'兩': return 2;
    case u'三': return 3;
    case u'四': return 4;
    case u'五': return 5;
    case u'六': return 6;
    case u'七': return 7;
    case u'八': return 8;
    case u'九': return 9;
    default: return -1;
    }
}

QString catalogSortName(CatalogSort sort)
{
    switch (sort) {
    case CatalogSort::Source: return QStringLiteral("source");
    case CatalogSort::Name: return QStringLiteral("name");
    case CatalogSort::Season: return QStringLiteral("season");
    case CatalogSort::Date: return QStringLiteral("date");
    case CatalogSort::Heat: return QStringLiteral("heat");
    case CatalogSort::Views: return QStringLiteral("views");
    }
    return QStringLiteral("source");
}

std::optional<CatalogSort> catalogSortFromName(QStringView name)
{
    for (const CatalogSort sort : kCatalogSorts) {
        if (name == catalogSortName(sort))
            return sort;
    }
    return std::nullopt;
}

QString catalogSortLabel(CatalogSort sort)
{
    switch (sort) {
    case CatalogSort::Source: return QStringLiteral("默认顺序");
    case CatalogSort::Name: return QStringLiteral("名称");
    case CatalogSort::Season: return QStringLiteral("自然季号");
    case CatalogSort::Date: return QStringLiteral("上线日期");
    case CatalogSort::Heat: return QStringLiteral("热度");
    case CatalogSort::Views: return QStringLiteral("播放量");
    }
    return QStringLiteral("默认顺序");
}

std::optional<double> catalogMetric(const QString &text)
{
    // Matches ^([0-9]+(?:\.[0-9]+)?)([亿万千wkmb]?)(?:\+)?(?:次播放|次观看|人看过|热度|播放|观看|次)?\+?$ against the
    // lower-cased text without commas and white space, by hand: a sort reads thousands of figures.
    QVarLengthArray<char16_t, 32> compact;
    for (const QChar qc : text) {
        char16_t c = qc.unicode();
        if (c == u',' || c == u'，' || isWhiteSpace(c))
            continue;
        // Of everything beyond ASCII, only the Kelvin sign lower-cases into a character a figure can hold.
        if (c >= u'A' && c <= u'Z')
            c += u'a' - u'A';
        else if (c == 0x212A)
            c = u'k';
        compact.append(c);
    }
    const std::u16string_view figure(compact.data(), size_t(compact.size()));
    size_t at = 0;
    const auto skipDigits = [&] {
        const size_t from = at;
        while (at < figure.size() && isAsciiDigit(figure[at]))
            ++at;
        return at > from;
    };
    if (!skipDigits())
        return std::nullopt;
    if (at < figure.size() && figure[at] == u'.') {
        ++at;
        if (!skipDigits())
            return std::nullopt;
    }
    const size_t numberEnd = at;
    double unit = 1;
    if (at < figure.size()) {
        switch (figure[at]) {
        case u'亿': unit = 100'000'000; break;
        case u'万': case u'w': unit = 10'000; break;
        case u'千': case u'k': unit = 1'000; break;
        case u'm': unit = 1'000'000; break;
        case u'b': unit = 1'000'000'000; break;
        default: break;
        }
        if (unit != 1)
            ++at;
    }
    if (at < figure.size() && figure[at] == u'+')
        ++at;
    // No suffix is a prefix of a later one that could still end the text, so the first that fits is the one.
    for (const std::u16string_view suffix : {u"次播放", u"次观看", u"人看过", u"热度", u"播放", u"观看", u"次"}) {
        if (figure.substr(at).starts_with(suffix)) {
            at += suffix.size();
            break;
        }
    }
    if (at < figure.size() && figure[at] == u'+')
        ++at;
    if (at != figure.size())
        return std::nullopt;

    QVarLengthArray<char, 32> digits;
    for (const char16_t c : figure.substr(0, numberEnd))
        digits.append(char(c));
    double value = 0;
    const auto [end, error] = std::from_chars(digits.begin(), digits.end(), value);
    if (error != std::errc() || end != digits.end() || !std::isfinite(value))
        return std::nullopt;
    return value * unit;
}

QString normalizedSearchText(const QString &text)
{
    QString out;
    if (appendNormalized(out, text))
        return std::move(out).toLower();
    return out;
}

NaturalTitleKey::NaturalTitleKey(const QString &title)
    : m_text(withSeasonDigits(normalizedSearchText(title)))
{
}

// Walks both texts run by run (a run is a maximal stretch of ASCII digits or of other characters), without
// splitting them first: a sort compares each key many times.
int NaturalTitleKey::compare(const NaturalTitleKey &a, const NaturalTitleKey &b)
{
    const QChar *x = a.m_text.constData();
    const QChar *y = b.m_text.constData();
    const qsizetype nx = a.m_text.size();
    const qsizetype ny = b.m_text.size();
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < nx && j < ny) {
        const bool digitsX = isAsciiDigit(x[i].unicode());
        const bool digitsY = isAsciiDigit(y[j].unicode());
        if (digitsX != digitsY) {
            // A digit run against another run: as text, decided by their first characters, which differ.
            return x[i].unicode() < y[j].unicode() ? -1 : 1;
        }
        if (digitsX) {
            // Exact value order of digit runs of any length: fewer significant digits is smaller, then digit by
            // digit. Parsing them to integers would break the order as soon as one did not fit.
            while (i < nx && x[i] == u'0' && i + 1 < nx && isAsciiDigit(x[i + 1].unicode()))
                ++i;
            while (j < ny && y[j] == u'0' && j + 1 < ny && isAsciiDigit(y[j + 1].unicode()))
                ++j;
            qsizetype endX = i;
            while (endX < nx && isAsciiDigit(x[endX].unicode()))
                ++endX;
            qsizetype endY = j;
            while (endY < ny && isAsciiDigit(y[endY].unicode()))
                ++endY;
            if (endX - i != endY - j)
                return endX - i < endY - j ? -1 : 1;
            for (; i < endX; ++i, ++j) {
                if (x[i] != y[j])
                    return x[i].unicode() < y[j].unicode() ? -1 : 1;
            }
            continue;
        }
        // Two runs of other characters, as text: the first difference decides, else the shorter run is smaller.
        while (true) {
            const bool endX = i == nx || isAsciiDigit(x[i].unicode());
            const bool endY = j == ny || isAsciiDigit(y[j].unicode());
            if (endX || endY) {
                if (endX != endY)
                    return endX ? -1 : 1;
                break;
            }
            if (x[i] != y[j])
                return x[i].unicode() < y[j].unicode() ? -1 : 1;
            ++i;
            ++j;
        }
    }
    // Every common run is equal: the text with runs left over has more of them.
    return int(i < nx) - int(j < ny);
}

int naturalTitleCompare(const QString &a, const QString &b)
{
    return NaturalTitleKey::compare(NaturalTitleKey(a), NaturalTitleKey(b));
}

bool matchesDramaQuery(const Drama &drama, const DramaQuery &query)
{
    return query.matchesAll() || query.matches(dramaSearchText(drama));
}

DramaQuery::DramaQuery(const QString &query)
{
    const QString trimmed = query.trimmed();
    QSet<QString> seen;
    qsizetype i = 0;
    while (i < trimmed.size()) {
        qsizetype end = i;
        while (end < trimmed.size() && !isWhiteSpace(trimmed[end].unicode()))
            ++end;
        if (QString piece = normalizedSearchText(trimmed.mid(i, end - i)); !piece.isEmpty() && !seen.contains(piece)) {
            seen.insert(piece);
            m_words.append(std::move(piece));
        }
        i = end;
        while (i < trimmed.size() && isWhiteSpace(trimmed[i].unicode()))
            ++i;
    }
}

QString dramaSearchText(const Drama &drama)
{
    QString searched;
    searched.reserve(drama.title.size() + drama.description.size() + 8 * drama.tags.size());
    bool caseLeft = appendNormalized(searched, drama.title);
    caseLeft |= appendNormalized(searched, drama.description);
    for (const QString &tag : drama.tags)
        caseLeft |= appendNormalized(searched, tag);
    if (caseLeft)
        searched = std::move(searched).toLower();
    return searched;
}

bool DramaQuery::matches(const QString &searchText) const
{
    return std::all_of(m_words.cbegin(), m_words.cend(), [&](const QString &word) { return searchText.contains(word); });
}

QList<Drama> sortCatalog(const QList<Drama> &dramas, CatalogSort sort, const QString &release)
{
    QList<Drama> kept;
    if (release.isEmpty()) {
        kept = dramas;
    } else {
        kept.reserve(dramas.size());
        std::copy_if(dramas.cbegin(), dramas.cend(), std::back_inserter(kept),
                     [&](const Drama &drama) { return passesRelease(drama, release); });
    }
    if (sort == CatalogSort::Source || kept.size() < 2)
        return kept;

    // Read through a const view: a non-const access would copy a list still shared with the caller.
    const QList<Drama> &records = kept;
    const qsizetype n = records.size();
    // Ties fall back to the delivered position, taken by drama id: a repeated id counts at its last position.
    QHash<QStringView, qsizetype> lastPosition;
    lastPosition.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        lastPosition.insert(records[i].id, i);
    std::vector<qsizetype> rank(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i)
        rank[size_t(i)] = lastPosition.value(records[i].id);

    std::vector<qsizetype> order(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i)
        order[size_t(i)] = i;
    const auto sortBy = [&](auto compareKeys) {
        std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            const int c = compareKeys(a, b);
            return c != 0 ? c < 0 : rank[size_t(a)] < rank[size_t(b)];
        });
    };

    switch (sort) {
    case CatalogSort::Source:
        break;
    case CatalogSort::Name: {
        std::vector<QString> keys;
        keys.reserve(size_t(n));
        for (const Drama &drama : records)
            keys.push_back(normalizedSearchText(drama.title));
        sortBy([&](qsizetype a, qsizetype b) { return compareUnits(keys[size_t(a)], keys[size_t(b)]); });
        break;
    }
    case CatalogSort::Season: {
        std::vector<NaturalTitleKey> keys;
        keys.reserve(size_t(n));
        for (const Drama &drama : records)
            keys.emplace_back(drama.title);
        sortBy([&](qsizetype a, qsizetype b) { return NaturalTitleKey::compare(keys[size_t(a)], keys[size_t(b)]); });
        break;
    }
    case CatalogSort::Date:
    case CatalogSort::Heat:
    case CatalogSort::Views: {
        // Like the position, the metric is taken by drama id, from the id's last record.
        std::vector<std::optional<double>> metric(static_cast<size_t>(n));
        QHash<QString, std::optional<qint64>> dates;
        for (qsizetype i = n - 1; i >= 0; --i) {
            const size_t at = size_t(i);
            if (rank[at] != i) {
                metric[at] = metric[size_t(rank[at])];
                continue;
            }
            const Drama &drama = records[i];
            if (sort == CatalogSort::Heat) {
                metric[at] = catalogMetric(drama.heat);
            } else if (sort == CatalogSort::Views) {
                metric[at] = catalogMetric(drama.views);
            } else {
                // Catalogues repeat a few hundred dates over thousands of dramas.
                auto found = dates.constFind(drama.onlineDate);
                if (found == dates.cend())
                    found = dates.insert(drama.onlineDate, onlineDateMs(drama.onlineDate));
                if (*found)
                    metric[at] = double(**found);
            }
        }
        sortBy([&](qsizetype a, qsizetype b) { return compareMetrics(metric[size_t(a)], metric[size_t(b)]); });
        break;
    }
    }

    QList<Drama> sorted;
    sorted.reserve(n);
    // The filtered list is a copy of our own: its records can move.
    if (kept.isDetached()) {
        for (const qsizetype i : order)
            sorted.append(std::move(kept[i]));
    } else {
        for (const qsizetype i : order)
            sorted.append(records[i]);
    }
    return sorted;
}
