/*
 * Turns an episode list handed over by QML into plain lists of numbers and VIP flags, then answers
 * questions about positions in it: which range holds an episode, which tile to focus, how many
 * columns fit and how far to scroll. These calculations keep no state. Page, focus and jump
 * lookups share one search, whose -1 they turn into the first position or into no result. The jump
 * dialog is the asynchronous part: it checks the typed text against a copy of the numbers, then
 * invokes locate on the bar.
 */
#include "ui/episode_browser.h"

#include "core/async.h"
#include "core/drama.h"
#include "ui/dialogs.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>

namespace {

const QString kNotFound = QStringLiteral("没有找到这一集，请输入已有集数");

// A negative `to` means the whole list. A larger end is cut to the list's size, so callers may
// pass a full range: with 60 episodes, range 1 passes 100 and gets 60.
int endOf(const QList<qint64> &numbers, int to)
{
    return to < 0 ? int(numbers.size()) : std::min(to, int(numbers.size()));
}

QString rangeText(const QList<qint64> &numbers, int range, const QString &pattern)
{
    const int n = int(numbers.size());
    // This check keeps both at() calls below inside the list. With 120 episodes there are 3
    // ranges, and range 2 reads positions 100 and 119.
    if (range < 0 || range >= EpisodeRanges::count(n))
        return {};
    const int first = range * EpisodeRanges::kSize;
    const int last = std::min(first + EpisodeRanges::kSize, n) - 1;
    return pattern.arg(numbers.at(first)).arg(numbers.at(last));
}

QString optionalText(std::optional<qint64> value)
{
    return value ? QString::number(*value) : QStringLiteral("-");
}

// Takes its arguments by value because it suspends at the dialog and resumes after the caller has
// returned. The QPointer turns null if the bar is destroyed meanwhile.
QCoro::Task<> askForEpisode(QPointer<QQuickItem> bar, QList<qint64> numbers)
{
    Dialogs::TextEntry entry;
    entry.title = QStringLiteral("跳转到指定集数");
    entry.label = QStringLiteral("集数");
    entry.digitsOnly = true;
    entry.submitLabel = QStringLiteral("定位");
    // Runs the same lookup as the one after the dialog, so text accepted here also yields an index
    // there.
    entry.check = [numbers](const QString &text) {
        return EpisodeRanges::jumpIndex(numbers, text) ? QString() : kNotFound;
    };
    const std::optional<QString> text = co_await Dialogs::instance().enterText(std::move(entry));
    if (!text)
        co_return;
    const std::optional<int> index = EpisodeRanges::jumpIndex(numbers, *text);
    // The owner may have closed the bar while the dialog was open.
    if (!index || !bar || !bar->window() || !bar->isVisible())
        co_return;
    // Invoked by name because the bar is known here only as a QQuickItem. The argument is a
    // position in the list, not an episode number.
    QMetaObject::invokeMethod(bar, "locate", Q_ARG(int, *index));
}

} // namespace

namespace EpisodeRanges {

int count(int episodes)
{
    // Rounds up so that a partly filled last range counts: 50 episodes give 99 / 50 = 1, and 51
    // give 100 / 50 = 2.
    return episodes <= 0 ? 0 : (episodes + kSize - 1) / kSize;
}

int clampPage(int page, int episodes)
{
    // std::clamp needs an upper bound no lower than 0. With 120 episodes the last page is 119 / 50
    // = 2, so page 5 becomes 2; for an empty list -1 / 50 truncates to 0.
    return std::clamp(page, 0, std::max((episodes - 1) / kSize, 0));
}

int indexOf(const QList<qint64> &numbers, std::optional<qint64> number, int from, int to)
{
    if (!number)
        return -1;
    const int end = endOf(numbers, to);
    // The numbers need not be sorted, so this scans in order and the first duplicate wins. The
    // result counts from the start of the list, even when `from` is above 0.
    for (int i = std::max(from, 0); i < end; ++i) {
        if (numbers.at(i) == *number)
            return i;
    }
    return -1;
}

int pageOf(const QList<qint64> &numbers, std::optional<qint64> current)
{
    return std::max(indexOf(numbers, current), 0) / kSize;
}

QString label(const QList<qint64> &numbers, int range)
{
    return rangeText(numbers, range, QStringLiteral("第 %1–%2 集"));
}

QString compactLabel(const QList<qint64> &numbers, int range)
{
    return rangeText(numbers, range, QStringLiteral("%1-%2"));
}

QStringList labels(const QList<qint64> &numbers)
{
    QStringList result;
    for (int range = 0; range < count(int(numbers.size())); ++range)
        result << label(numbers, range);
    return result;
}

QStringList compactLabels(const QList<qint64> &numbers)
{
    QStringList result;
    for (int range = 0; range < count(int(numbers.size())); ++range)
        result << compactLabel(numbers, range);
    return result;
}

// A located number takes precedence even when it is outside this page; the current one is not
// tried then. On page 2 a match at position 117 gives tile 17, while a miss gives -1 - 100, which
// is raised to 0.
int pagedFocusIndex(const QList<qint64> &numbers, int page, std::optional<qint64> located,
                    std::optional<qint64> current)
{
    const int first = page * kSize;
    const int index = indexOf(numbers, located ? located : current, first, first + kSize);
    return std::max(index - first, 0);
}

int continuousFocusIndex(const QList<qint64> &numbers, std::optional<qint64> located, std::optional<qint64> current)
{
    return std::max(indexOf(numbers, located ? located : current), 0);
}

int digits(const QList<qint64> &numbers, int from, int to)
{
    int most = 1;
    const int end = endOf(numbers, to);
    // Looks at each number instead of just the last, since the list need not be in ascending
    // order.
    for (int i = std::max(from, 0); i < end; ++i)
        most = std::max(most, int(QString::number(numbers.at(i)).size()));
    return most;
}

std::optional<int> jumpIndex(const QList<qint64> &numbers, const QString &text)
{
    bool ok = false;
    // A number too long for qint64 does not parse, so it is unknown rather than wrapped round.
    const qint64 number = text.trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    const int index = indexOf(numbers, number);
    return index < 0 ? std::nullopt : std::optional<int>(index);
}

} // namespace EpisodeRanges

EpisodeGridMetrics EpisodeGridMetrics::paged(qreal width, int digits, bool television, qreal textScale)
{
    EpisodeGridMetrics metrics;
    const qreal font = 20 * textScale;
    // The tile grows with the digits and the text scale but keeps a minimum. At scale 1 off
    // television, three digits need 20 * 3 * 0.65 + 40 = 79 and get 82, while four need 92.
    metrics.tileWidth = std::max<qreal>(television ? 100 : 82, font * std::max(digits, 1) * 0.65 + 40);
    // The 36 is the two side insets of 18. A width of 500 with 82 wide tiles gives 464 / 82, so 5
    // columns; a width still at 0 gives a negative quotient and is raised to 1.
    metrics.columns = std::clamp(int(std::floor((width - 36) / metrics.tileWidth)), 1, 12);
    metrics.rowHeight = std::max<qreal>(56, font + 30);
    metrics.spacing = 8;
    metrics.leftInset = 18;
    metrics.topInset = 2;
    metrics.rightInset = 18;
    metrics.bottomInset = 18;
    return metrics;
}

EpisodeGridMetrics EpisodeGridMetrics::compact(qreal width, int digits, bool television, qreal textScale)
{
    EpisodeGridMetrics metrics;
    const qreal font = 14 * textScale;
    metrics.tileWidth = std::max<qreal>(40, font * std::max(digits, 1) * 0.62 + 22);
    // At scale 1 three digits need about 48, so a width of 400 gives 388 / 48, which is 8 columns.
    // The lower bound of 5 holds even when the width is too small for five such tiles.
    metrics.columns = std::clamp(int(std::floor((width - 12) / metrics.tileWidth)), 5, television ? 12 : 10);
    metrics.rowHeight = std::max<qreal>(34, font + 18);
    metrics.spacing = 5;
    metrics.leftInset = 4;
    metrics.topInset = 6;
    metrics.rightInset = 4;
    metrics.bottomInset = 4;
    return metrics;
}

qreal pagedScrollTarget(int focusIndex, int columns, qreal rowHeight, qreal height, qreal maxOffset)
{
    const int row = focusIndex / std::max(columns, 1);
    // The row pitch is the row height plus the spacing of 8. Tile 17 in 5 columns is in row 3;
    // with rows of 56 and a height of 100 the target is 192 + 18 - 50 + 28 = 188. A negative
    // maxOffset counts as 0, as std::clamp needs ordered bounds.
    return std::clamp(row * (rowHeight + 8) + 18 - height / 2 + rowHeight / 2, 0.0, std::max<qreal>(maxOffset, 0));
}

qreal compactScrollTarget(int focusIndex, int columns, qreal rowHeight, qreal height, qreal maxOffset)
{
    // The grid's own pitch (row height and spacing 5, under the top inset of 6): a pitch of one pixel more would
    // drift a pixel a row, pushing the row of episode 1,500 well off the middle.
    const int row = focusIndex / std::max(columns, 1);
    return std::clamp(row * (rowHeight + 5) + 6 - height / 2 + rowHeight / 2, 0.0, std::max<qreal>(maxOffset, 0));
}

QString pagedSignature(int page, std::optional<qint64> located, std::optional<qint64> current, int columns,
                       qreal rowHeight, qreal height)
{
    // Holds the inputs that decide where the focused row lies, so an unchanged text means no new
    // scroll. QString::number keeps six significant digits, so smaller differences in height do
    // not count.
    return QStringList{QString::number(page), optionalText(located), optionalText(current), QString::number(columns),
                       QString::number(rowHeight), QString::number(height)}
        .join(u'|');
}

QString compactSignature(int episodes, std::optional<qint64> located, std::optional<qint64> current, int columns,
                         qreal rowHeight, qreal height)
{
    // The leading word keeps this from matching a paged signature. The episode count stands in
    // place of the page because this form lays out the whole list.
    return QStringList{QStringLiteral("compact"), QString::number(episodes), optionalText(located),
                       optionalText(current), QString::number(columns), QString::number(rowHeight),
                       QString::number(height)}
        .join(u'|');
}

QList<qint64> episodeNumbers(const QVariantList &episodes)
{
    QList<qint64> numbers;
    numbers.reserve(episodes.size());
    for (const QVariant &entry : episodes) {
        // An entry that is neither an Episode nor a map with the key still adds a 0, so positions
        // here stay in step with the incoming list.
        if (entry.metaType() == QMetaType::fromType<Episode>())
            numbers << entry.value<Episode>().number;
        else
            numbers << entry.toMap().value(QStringLiteral("number")).toLongLong();
    }
    return numbers;
}

QList<bool> episodeVipFlags(const QVariantList &episodes)
{
    QList<bool> flags;
    flags.reserve(episodes.size());
    // Adds one flag per entry, as episodeNumbers adds one number, so the same index in both lists
    // means the same episode.
    for (const QVariant &entry : episodes) {
        if (entry.metaType() == QMetaType::fromType<Episode>())
            flags << entry.value<Episode>().vip;
        else
            flags << entry.toMap().value(QStringLiteral("vip")).toBool();
    }
    return flags;
}

std::optional<qint64> optionalNumber(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

EpisodeRangeTools *EpisodeRangeTools::create(QQmlEngine *, QJSEngine *)
{
    return new EpisodeRangeTools;
}

int EpisodeRangeTools::indexOf(const QVariantList &episodes, const QVariant &number)
{
    return EpisodeRanges::indexOf(episodeNumbers(episodes), optionalNumber(number));
}

QStringList EpisodeRangeTools::labels(const QVariantList &episodes)
{
    return EpisodeRanges::labels(episodeNumbers(episodes));
}

void EpisodeRangeTools::jump(QQuickItem *bar, const QVariantList &episodes)
{
    // Returns while the dialog is still open. The numbers are taken now, so the index later passed
    // to the bar refers to the list as it was at this call.
    fireAndForget(askForEpisode(QPointer<QQuickItem>(bar), episodeNumbers(episodes)));
}
