/*
 * Turns a reply into a page of comments for one time window of an episode. The window is checked
 * first, and any mismatch there refuses the whole page, whereas a faulty comment is only skipped.
 * Accepted comments are cleaned, shortened and finally sorted by time.
 */
#include "core/danmaku_page.h"

#include "core/failures.h"

#include <QSet>

#include <algorithm>

namespace {

// Accepts a null pointer, so a missing member simply fails the test; a number written as 5.0 fails
// too.
bool isInteger(const Json *value)
{
    return value != nullptr && value->is_number_integer();
}

// Control characters and the two Unicode line breaks become spaces; white space and BOMs at both ends go.
QString cleanText(const QString &raw)
{
    QString text = raw;
    for (QChar &c : text) {
        const char16_t u = c.unicode();
        if (u <= 0x1F || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            c = QLatin1Char(' ');
    }
    const auto blank = [](QChar c) { return c.isSpace() || c.unicode() == 0xFEFF; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// The first `count` code points; a character outside the basic plane counts once.
QString firstCodePoints(const QString &text, int count)
{
    qsizetype units = 0;
    // Counts UTF-16 units per code point: 181 characters outside the basic plane take 362 units. A
    // high surrogate at the very end counts as 1, which keeps units within the text.
    for (int points = 0; points < count && units < text.size(); ++points)
        units += (text[units].isHighSurrogate() && units + 1 < text.size()) ? 2 : 1;
    return units < text.size() ? text.left(units) : text;
}

} // namespace

QString DanmakuPage::mismatchMessage()
{
    return QStringLiteral("弹幕分集或时间范围不符");
}

DanmakuPage DanmakuPage::fromJson(const Json &reply, qint64 durationMs, const QString &danmakuId, qint64 startMs)
{
    const Json *episodeId = json::find(reply, "episodeId");
    const Json *replyStart = json::find(reply, "startMs");
    const Json *next = json::find(reply, "nextMs");
    const Json *items = json::find(reply, "items");
    // The order matters: each presence and type test guards the read that follows it.
    if (episodeId == nullptr || !episodeId->is_string()
        || json::toQString(episodeId->get_ref<const std::string &>()) != danmakuId || !isInteger(replyStart)
        || json::intValue(*replyStart) != startMs || !isInteger(next) || items == nullptr || !items->is_array())
        throw FormatError(mismatchMessage());
    const qint64 nextMs = json::intValue(*next);
    // The window must move forward and stay within the episode. For a start of 30000 and a
    // duration of 60000, a next of 60000 passes, but 30000 and 60001 are refused.
    if (nextMs <= startMs || nextMs > durationMs)
        throw FormatError(mismatchMessage());

    DanmakuPage page;
    page.danmakuId = danmakuId;
    page.startMs = startMs;
    page.nextMs = nextMs;
    QSet<QString> accepted;
    // The cap counts elements looked at, not accepted: with 100 sent and 5 of the first 90 faulty,
    // the page holds 85.
    const std::size_t considered = std::min<std::size_t>(items->size(), kMaxItems);
    for (std::size_t i = 0; i < considered; ++i) {
        const Json &element = (*items)[i];
        if (!element.is_object())
            continue;
        const Json *id = json::find(element, "id");
        const Json *text = json::find(element, "text");
        const Json *time = json::find(element, "timeMs");
        if (id == nullptr || !id->is_string() || text == nullptr || !text->is_string() || !isInteger(time))
            continue;
        QString itemId = json::toQString(id->get_ref<const std::string &>());
        const qint64 timeMs = json::intValue(*time);
        // The end is exclusive, so in a window from 0 to 30000 a comment at 29999 stays and one at
        // 30000 is skipped. Of comments sharing an id, the first accepted wins.
        if (itemId.isEmpty() || itemId.size() > kMaxIdLength || timeMs < startMs || timeMs >= nextMs
            || accepted.contains(itemId))
            continue;
        const QString cleaned = cleanText(json::toQString(text->get_ref<const std::string &>()));
        // An empty comment does not reserve its id.
        if (cleaned.isEmpty())
            continue;
        accepted.insert(itemId);
        page.items.append(DanmakuItem{.id = std::move(itemId), .text = firstCodePoints(cleaned, kMaxTextCodePoints),
                                      .timeMs = timeMs});
    }
    // Stable, so comments with equal times keep the reply's order.
    std::stable_sort(page.items.begin(), page.items.end(),
                     [](const DanmakuItem &a, const DanmakuItem &b) { return a.timeMs < b.timeMs; });
    return page;
}
