/*
 * Filters, searches and orders lists of dramas. Titles and queries go through the same
 * normalisation, so a full-width or punctuated title still matches a plainly typed query; the
 * season order then turns Chinese season numerals into digits and cuts the title into digit and
 * text runs. sortCatalog drops the dramas of other release states, builds one key per drama up
 * front and sorts a list of positions by those keys. A metric or date that cannot be read becomes
 * an absent value, which sorts last, and ties fall back to the delivered order.
 */
#include "catalog_sort.h"

#include "json.h"
#include "models.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

constexpr char16_t kSeasonPrefix = u'第';

// White space in the Unicode sense (U+3000 included), not only ASCII.
bool isWhiteSpace(char16_t c)
{
    return QChar::isSpace(c);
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

// Gives -1 for anything that is not a digit, the units 十 and 百 included. Zero is a real digit
// here, so callers must test for >= 0 and not for a non-zero result.
int numeralDigit(char16_t c)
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

bool isSeasonNumeral(char16_t c)
{
    return isAsciiDigit(c) || numeralDigit(c) >= 0 || c == u'十' || c == u'百';
}

// The number a season numeral spells ("12", "十二", "一百零五"); none when it would not fit in 64 bits.
std::optional<qint64> seasonNumber(QStringView numeral)
{
    // In a Chinese numeral this holds the digits read since the last unit, while `sum` collects
    // what the units have closed off.
    qint64 pending = 0;
    // An empty numeral would pass this test and read as 0; withSeasonDigits only hands over
    // numerals of at least one character.
    if (std::all_of(numeral.begin(), numeral.end(), [](QChar c) { return isAsciiDigit(c.unicode()); })) {
        for (const QChar c : numeral) {
            if (__builtin_mul_overflow(pending, 10, &pending) || __builtin_add_overflow(pending, c.unicode() - u'0', &pending))
                return std::nullopt;
        }
        return pending;
    }
    qint64 sum = 0;
    for (const QChar c : numeral) {
        // Digits in a row build a decimal number, so 二〇 reads as 20 and a 零 in front of a digit
        // adds nothing. For 一百零五, 百 turns the pending 1 into a sum of 100, 零五 leaves 5 pending,
        // and the end adds them to 105.
        if (const int digit = numeralDigit(c.unicode()); digit >= 0) {
            if (__builtin_mul_overflow(pending, 10, &pending) || __builtin_add_overflow(pending, digit, &pending))
                return std::nullopt;
            continue;
        }
        // Everything else in the numeral is a unit: 百 a hundred, 十 (and a stray ASCII digit) ten.
        const qint64 unit = c.unicode() == u'百' ? 100 : 10;
        // A unit with no digit before it counts once: 十二 gives 1 * 10, then 2 more, which makes
        // 12.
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
QString withSeasonDigits(const QString &text)
{
    if (!text.contains(kSeasonPrefix))
        return text;
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (text[i] == kSeasonPrefix) {
            qsizetype end = i + 1;
            while (end < n && isSeasonNumeral(text[end].unicode()))
                ++end;
            // At least one numeral character must stand between the prefix and 季 or 部, so 第季 and
            // 第二集 stay as they are.
            if (end > i + 1 && end < n && (text[end] == u'季' || text[end] == u'部')) {
                if (const auto number = seasonNumber(QStringView(text).mid(i + 1, end - i - 1))) {
                    out += kSeasonPrefix;
                    out += QString::number(*number);
                    out += text[end];
                } else {
                    // The number did not fit in 64 bits, so the match is copied unchanged.
                    out += QStringView(text).mid(i, end + 1 - i);
                }
                i = end + 1;
                continue;
            }
        }
        // Only one character is consumed without a match, so a prefix right behind another is
        // still tried: 第第二季 becomes 第第2季.
        out += text[i];
        ++i;
    }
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
    // Rounds down rather than towards zero, so that times before the epoch keep their order: -1500
    // microseconds divide to -1 with remainder -500, which gives -2.
    return micros / 1000 - (micros % 1000 < 0 ? 1 : 0);
}

// Folds "completed" into "finished", so one filter value covers both spellings.
QString releaseOf(const Drama &drama)
{
    static const QString completed = QStringLiteral("completed");
    static const QString finished = QStringLiteral("finished");
    return drama.releaseStatus() == completed ? finished : drama.releaseStatus();
}

bool passesRelease(const Drama &drama, const QString &release)
{
    const QString status = releaseOf(drama);
    // A drama that states no release at all belongs to the unknown ones too.
    if (release == u"unknown")
        return status.isEmpty() || status == u"unknown";
    return status == release;
}

// Descending by metric, dramas without one last; equal metrics compare equal.
int compareMetrics(const std::optional<double> &a, const std::optional<double> &b)
{
    // With only `a` present this is 0 - 1 = -1, which puts `a` first; with both absent it is 0,
    // which leaves the order to the tie rule.
    if (!a || !b)
        return int(bool(b)) - int(bool(a));
    return *a > *b ? -1 : (*a < *b ? 1 : 0);
}

} // namespace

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
    // Only a value outside the enumerators gets here; it reads as the source order.
    return QStringLiteral("source");
}

// Compares against the names catalogSortName gives, exactly and with case, so the two functions
// cannot drift apart. The caller picks the fallback for an unknown name.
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

// Reads display figures: "2152.4万次播放" splits into 2152.4 and 万 and gives 21,524,000, and "1,234"
// gives 1234. The pattern is anchored at both ends, so text with anything else in it gives none
// rather than a partial number.
std::optional<double> catalogMetric(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^([0-9]+(?:\\.[0-9]+)?)([亿万千wkmb]?)(?:\\+)?(?:次播放|次观看|人看过|热度|播放|观看|次)?\\+?$"));
    QString compact = text.toLower();
    compact.removeIf([](QChar c) { return c == u',' || c == u'，' || isWhiteSpace(c.unicode()); });
    const QRegularExpressionMatch match = pattern.match(compact);
    if (!match.hasMatch())
        return std::nullopt;
    // The captured group holds only ASCII digits and a dot, so nothing is lost here. The bytes
    // need a name because `end` points into them.
    const QByteArray digits = match.capturedView(1).toLatin1();
    double value = 0;
    const auto [end, error] = std::from_chars(digits.constData(), digits.constData() + digits.size(), value);
    // A figure too large for a double is reported as an error and counts as unreadable.
    if (error != std::errc() || end != digits.constData() + digits.size() || !std::isfinite(value))
        return std::nullopt;
    const QStringView unit = match.capturedView(2);
    if (unit.isEmpty())
        return value;
    switch (unit[0].unicode()) {
    case u'亿': return value * 100'000'000;
    case u'万': case u'w': return value * 10'000;
    case u'千': case u'k': return value * 1'000;
    case u'm': return value * 1'000'000;
    case u'b': return value * 1'000'000'000;
    default: return value;
    }
}

// Drops white space and separators, turns full-width forms into ASCII and folds the case. Both
// sides of a comparison must pass through here, or equal titles would differ.
QString normalizedSearchText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    bool beyondAscii = false;
    for (const QChar qc : text) {
        char16_t c = qc.unicode();
        // The full-width forms lie 0xFEE0 above their ASCII twins: 0xFF21 becomes 0x41, the letter
        // A. This comes before the tests below, so that they and the later digit scan see plain
        // ASCII.
        if (c >= 0xFF01 && c <= 0xFF5E)
            c -= 0xFEE0;
        // Lower-casing never makes or unmakes a separator, so separators can go before the case is folded.
        if (isWhiteSpace(c) || isSeparatorPunctuation(c))
            continue;
        if (c >= u'A' && c <= u'Z')
            c += u'a' - u'A';
        else if (c >= 0x80)
            beyondAscii = true;
        out += QChar(c);
    }
    // Plain ASCII text was already folded in the loop; only text with other characters needs the
    // Unicode pass.
    if (beyondAscii)
        return std::move(out).toLower();
    return out;
}

// Cuts the normalised title into alternating runs of digits and other text: "剧 第十二季" becomes
// "剧第12季" with the runs 剧第, 12 and 季. Runs hold offsets into the key's own text rather than views,
// so a key can be copied or moved, as a growing vector does.
NaturalTitleKey::NaturalTitleKey(const QString &title)
    : m_text(withSeasonDigits(normalizedSearchText(title)))
{
    const qsizetype n = m_text.size();
    qsizetype i = 0;
    while (i < n) {
        const bool digits = isAsciiDigit(m_text[i].unicode());
        qsizetype end = i + 1;
        while (end < n && isAsciiDigit(m_text[end].unicode()) == digits)
            ++end;
        // Leading zeros are skipped for comparing: 007 has one significant digit, and a run of
        // zeros has none, which makes it the smallest value.
        qsizetype significant = i;
        if (digits) {
            while (significant < end && m_text[significant] == u'0')
                ++significant;
        }
        m_runs.push_back({i, end - i, significant, digits});
        i = end;
    }
}

int NaturalTitleKey::compare(const NaturalTitleKey &a, const NaturalTitleKey &b)
{
    const size_t common = std::min(a.m_runs.size(), b.m_runs.size());
    for (size_t k = 0; k < common; ++k) {
        const Run &ra = a.m_runs[k];
        const Run &rb = b.m_runs[k];
        if (ra.digits && rb.digits) {
            // Exact value order of digit runs of any length: fewer significant digits is smaller, then digit by
            // digit. Parsing them to integers would break the order as soon as one did not fit.
            const qsizetype lengthA = ra.start + ra.length - ra.significant;
            const qsizetype lengthB = rb.start + rb.length - rb.significant;
            if (lengthA != lengthB)
                return lengthA < lengthB ? -1 : 1;
            const QStringView valueA = QStringView(a.m_text).mid(ra.significant, lengthA);
            const QStringView valueB = QStringView(b.m_text).mid(rb.significant, lengthB);
            // At equal length, comparing characters is comparing values. Equal values such as 007
            // and 7 move on to the next run.
            if (const int c = valueA.compare(valueB); c != 0)
                return sign(c);
            continue;
        }
        // Also reached when only one of the two runs is digits; they then compare as text.
        if (const int c = a.text(ra).compare(b.text(rb)); c != 0)
            return sign(c);
    }
    // All shared runs are equal, so the title with fewer runs comes first: 剧 before 剧2.
    return sign(qsizetype(a.m_runs.size()) - qsizetype(b.m_runs.size()));
}

int naturalTitleCompare(const QString &a, const QString &b)
{
    return NaturalTitleKey::compare(NaturalTitleKey(a), NaturalTitleKey(b));
}

// Every word of the query must occur somewhere in the title, description or tags, in whatever
// order.
bool matchesDramaQuery(const Drama &drama, const QString &query)
{
    QStringList pieces;
    const QString trimmed = query.trimmed();
    qsizetype i = 0;
    while (i < trimmed.size()) {
        qsizetype end = i;
        while (end < trimmed.size() && !isWhiteSpace(trimmed[end].unicode()))
            ++end;
        // The query is split before it is normalised, because normalising removes the spaces that
        // part the words. A word made only of punctuation vanishes here.
        if (QString piece = normalizedSearchText(trimmed.mid(i, end - i)); !piece.isEmpty())
            pieces.append(std::move(piece));
        i = end;
        while (i < trimmed.size() && isWhiteSpace(trimmed[i].unicode()))
            ++i;
    }
    // A query without words filters nothing out.
    if (pieces.isEmpty())
        return true;
    const QString searched = normalizedSearchText(drama.title() + u' ' + drama.description() + u' '
                                                  + drama.tags().join(u' '));
    return std::all_of(pieces.cbegin(), pieces.cend(), [&](const QString &piece) { return searched.contains(piece); });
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
    // The release filter has already been applied, so even the source order returns a filtered
    // list.
    if (sort == CatalogSort::Source || kept.size() < 2)
        return kept;

    const qsizetype n = kept.size();
    // Ties fall back to the delivered position, taken by drama id: a repeated id counts at its last position.
    QHash<QString, qsizetype> lastPosition;
    lastPosition.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        lastPosition.insert(kept[i].id(), i);
    // For the ids A, B, A the last positions are A 2 and B 1, so the ranks are 2, 1, 2: on a tie B
    // comes before both records of A.
    std::vector<qsizetype> rank(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i)
        rank[size_t(i)] = lastPosition.value(kept[i].id());

    // Positions are sorted instead of the dramas, so keys and ranks can stay indexed by the place
    // in `kept`.
    std::vector<qsizetype> order(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i)
        order[size_t(i)] = i;
    // `compareKeys` takes two positions and returns a negative, zero or positive number. Records
    // that share an id also share a rank, and the stable sort keeps those as delivered.
    const auto sortBy = [&](auto compareKeys) {
        std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            const int c = compareKeys(a, b);
            return c != 0 ? c < 0 : rank[size_t(a)] < rank[size_t(b)];
        });
    };

    switch (sort) {
    case CatalogSort::Source:
        break;
    // Compares character by character, so 剧10 comes before 剧2; only the season order reads digits
    // as numbers.
    case CatalogSort::Name: {
        std::vector<QString> keys;
        keys.reserve(size_t(n));
        for (const Drama &drama : kept)
            keys.push_back(normalizedSearchText(drama.title()));
        sortBy([&](qsizetype a, qsizetype b) { return sign(keys[size_t(a)].compare(keys[size_t(b)])); });
        break;
    }
    case CatalogSort::Season: {
        std::vector<NaturalTitleKey> keys;
        keys.reserve(size_t(n));
        for (const Drama &drama : kept)
            keys.emplace_back(drama.title());
        sortBy([&](qsizetype a, qsizetype b) { return NaturalTitleKey::compare(keys[size_t(a)], keys[size_t(b)]); });
        break;
    }
    case CatalogSort::Date:
    case CatalogSort::Heat:
    case CatalogSort::Views: {
        // Like the position, the metric is taken by drama id, from the id's last record.
        std::vector<std::optional<double>> metric(static_cast<size_t>(n));
        QHash<QString, std::optional<qint64>> dates;
        // Runs backwards so that the last record of an id has its metric before an earlier record
        // of that id copies it.
        for (qsizetype i = n - 1; i >= 0; --i) {
            const size_t at = size_t(i);
            if (rank[at] != i) {
                metric[at] = metric[size_t(rank[at])];
                continue;
            }
            const Drama &drama = kept[i];
            if (sort == CatalogSort::Heat) {
                metric[at] = catalogMetric(drama.heat());
            } else if (sort == CatalogSort::Views) {
                metric[at] = catalogMetric(drama.views());
            } else {
                // Catalogues repeat a few hundred dates over thousands of dramas.
                auto found = dates.constFind(drama.onlineDate());
                // Unreadable dates are remembered as well, as none, and are not parsed again.
                if (found == dates.cend())
                    found = dates.insert(drama.onlineDate(), onlineDateMs(drama.onlineDate()));
                // Without a readable date the metric stays absent and the drama sorts last.
                // Milliseconds of ordinary dates fit a double exactly.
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
    for (const qsizetype i : order)
        sorted.append(kept[i]);
    return sorted;
}
