/*
 * Turns edits of a search field into a debounced, cached list of suggestions. Each edit first
 * abandons the request before it, then either fills the list at once, with nothing or from the
 * cache, or leaves a promise in `m_pending` and starts a timer. When the timer fires, ask() reads
 * the source and settles that promise, while present(), waiting on it since the edit, moves the
 * answer into the list. After their waits, ask() checks `m_sequence` and present() checks
 * `m_pending` to see whether a later edit has overtaken them.
 */
#include "catalog/search_input.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/app_repository.h"
#include "core/feed_reader.h"

#include <QSet>

#include <algorithm>
#include <utility>

namespace {

// A free coroutine, so that nothing it needs lives in a closure that may be replaced while it waits.
QCoro::Task<QStringList> feedSuggestions(QPointer<AppRepository> repository, QString query)
{
    // The call comes only after the debounce delay, so the repository may have gone since the
    // source was set.
    if (!repository)
        co_return QStringList();
    co_return co_await repository->feeds()->suggestions(std::move(query));
}

// Not blank, each once (its first place kept), at most `limit`.
QStringList cleaned(const QStringList &answer, qsizetype limit)
{
    QStringList kept;
    QSet<QString> seen;
    for (const QString &text : answer) {
        if (kept.size() == limit)
            break;
        // Duplicates are compared exactly, so "ab" and "AB" both stay, and a kept text keeps its
        // outer spaces.
        if (text.trimmed().isEmpty() || seen.contains(text))
            continue;
        seen.insert(text);
        kept.append(text);
    }
    return kept;
}

QString markup(const QString &option, const QString &typed, const QColor &color)
{
    QString styled;
    for (const SearchSpan &span : searchHighlight(option, typed)) {
        // Escaped only after cutting, because the spans count units of the raw option. The
        // two-argument arg() below fills both places in one pass, so a "%1" inside an option is
        // left alone.
        const QString part = option.mid(span.start, span.length).toHtmlEscaped();
        if (span.bold)
            styled += QStringLiteral("<b><font color=\"%1\">%2</font></b>").arg(color.name(), part);
        else
            styled += part;
    }
    return styled;
}

} // namespace

QList<SearchSpan> searchHighlight(const QString &option, const QString &typed)
{
    if (option.isEmpty())
        return {};
    const QString query = typed.trimmed().toLower();
    const QString lower = option.toLower();
    if (query.isEmpty() || lower.size() != option.size())
        return {{0, option.size(), false}};
    QList<SearchSpan> spans;
    qsizetype at = 0;
    // Matches do not overlap: option "aaa" with "aa" typed gives bold {0, 2}, then the plain tail
    // {2, 1}. The query is not empty here, so `at` moves forward on each pass and the loop ends.
    for (qsizetype found = lower.indexOf(query); found >= 0; found = lower.indexOf(query, at)) {
        if (found > at)
            spans.append({at, found - at, false});
        spans.append({found, query.size(), true});
        at = found + query.size();
    }
    if (at < option.size())
        spans.append({at, option.size() - at, false});
    return spans;
}

SearchInput::SearchInput(QObject *parent) : QObject(parent) {}

SearchInput::~SearchInput()
{
    // The view's removal: nothing may stay pending for a field that is gone.
    const std::function<void()> onCancel = m_onCancel;
    m_debounce.cancel();
    if (onCancel)
        onCancel();
    // Emptied before it is settled: if present() resumes right here, it finds no `m_pending` and
    // leaves the list alone.
    if (auto pending = std::exchange(m_pending, std::nullopt))
        pending->resolve();
}

QVariantList SearchInput::options() const
{
    QVariantList list;
    list.reserve(m_options.size());
    for (const QString &option : m_options)
        list.append(QVariantMap{{QStringLiteral("text"), option},
                                {QStringLiteral("markup"), markup(option, m_typed, m_highlightColor)}});
    return list;
}

void SearchInput::setHighlightColor(const QColor &color)
{
    if (color == m_highlightColor)
        return;
    m_highlightColor = color;
    Q_EMIT optionsChanged();
}

AppRepository *SearchInput::repository() const
{
    return m_repository;
}

void SearchInput::setRepository(AppRepository *repository)
{
    if (repository == m_repository)
        return;
    m_repository = repository;
    Q_EMIT sourceChanged();
    useSource();
}

void SearchInput::setSuggestionsOn(bool on)
{
    if (on == m_suggestionsOn)
        return;
    m_suggestionsOn = on;
    Q_EMIT sourceChanged();
    useSource();
}

void SearchInput::setSuggestions(Suggestions suggestions, std::function<void()> onCancel)
{
    // Stays set, so later changes of repository or `suggestionsOn` no longer replace this source.
    // The old request is abandoned next, while the old `m_onCancel` is still in place to be
    // called.
    m_direct = true;
    abandon();
    m_suggestions = std::move(suggestions);
    m_onCancel = std::move(onCancel);
}

void SearchInput::useSource()
{
    if (m_direct)
        return;
    // Only a pending request has anything to abandon; a field being set up sends nothing.
    if (m_pending)
        abandon();
    // A repository without feeds counts as none, which leaves `m_suggestions` empty and makes
    // edit() show an empty list. The closures hold this guarded pointer and not the field itself.
    QPointer<AppRepository> reader = m_repository && m_repository->feeds() ? m_repository.data() : nullptr;
    if (m_suggestionsOn && reader) {
        m_suggestions = [reader](QString query) { return feedSuggestions(reader, std::move(query)); };
        m_onCancel = [reader] {
            if (reader)
                fireAndForget(reader->feeds()->cancelSuggestions(), [](const std::exception_ptr &) {});
        };
    } else {
        m_suggestions = nullptr;
        m_onCancel = nullptr;
    }
}

void SearchInput::edit(const QString &text, bool composing)
{
    m_typed = text;
    abandon();
    // Done here because the path that waits for an answer returns without calling show(), which
    // would otherwise clear the mark.
    if (m_highlighted != -1) {
        m_highlighted = -1;
        Q_EMIT highlightedChanged();
    }
    // The trimmed text is the cache key, so "abc" and "abc " share one entry; case still separates
    // entries.
    const QString query = text.trimmed();
    if (query.isEmpty() || query.size() > kMaxQueryLength || !m_suggestions || composing) {
        show({});
        return;
    }
    if (const QStringList *cached = m_cache.find(query)) {
        show(*cached);
        return;
    }
    // The list keeps the options it shows (drawn against the new text) until this answer comes.
    Q_EMIT optionsChanged();
    Completion<QStringList> done;
    m_pending = done;
    // Read after abandon() has raised it, so the number belongs to this edit alone. The timer and
    // present() get copies of the same promise.
    const int sequence = m_sequence;
    m_debounce = ScheduledCall(kDebounceMs, this, [this, query, sequence, done] { fire(query, sequence, done); });
    fireAndForget(present(done));
}

void SearchInput::cancel()
{
    abandon();
    show({});
}

void SearchInput::abandon()
{
    // The callback runs even when nothing is pending, since edit() and cancel() come here
    // unconditionally. Raising the sequence makes an ask() still waiting drop its answer.
    m_debounce.cancel();
    if (m_onCancel)
        m_onCancel();
    ++m_sequence;
    // Taken out first: the waiting list must see that this answer is no longer the one it waits for.
    if (auto pending = std::exchange(m_pending, std::nullopt))
        pending->resolve();
}

void SearchInput::moveHighlight(int step)
{
    const int count = int(m_options.size());
    if (count == 0)
        return;
    // With three options, a step of 1 goes from -1 to 0 and stays at 2 at the end; a step of -1
    // from 0 gives -1, no mark.
    const int moved = std::clamp(m_highlighted + step, -1, count - 1);
    if (moved == m_highlighted)
        return;
    m_highlighted = moved;
    Q_EMIT highlightedChanged();
}

QString SearchInput::choice(const QString &typed) const
{
    if (m_highlighted >= 0 && m_highlighted < m_options.size())
        return m_options.at(m_highlighted);
    return typed;
}

void SearchInput::show(QStringList options)
{
    const bool highlightMoved = m_highlighted != -1;
    // Both fields are updated before either signal, so a handler does not see a mark that belongs
    // to the old list.
    m_highlighted = -1;
    const bool same = options == m_options;
    m_options = std::move(options);
    if (!same)
        Q_EMIT optionsChanged();
    if (highlightMoved)
        Q_EMIT highlightedChanged();
}

void SearchInput::fire(QString query, int sequence, Completion<QStringList> done)
{
    fireAndForget(ask(std::move(query), sequence, std::move(done)));
}

QCoro::Task<> SearchInput::ask(QString query, int sequence, Completion<QStringList> done)
{
    QPointer<SearchInput> self(this);
    // Copied into the coroutine, because the member may be replaced, or the field destroyed, while
    // the closure's task is still running.
    const Suggestions suggestions = m_suggestions;
    std::optional<QStringList> answer;
    try {
        if (suggestions)
            answer = cleaned(co_await suggestions(query), kMaxOptions);
    } catch (...) {
        // A failed or cancelled read offers nothing, and is not cached; the user is not told.
    }
    if (self && answer && m_sequence == sequence) {
        // Makes room by dropping the oldest query: with 32 cached, a new one replaces the first. A
        // successful but empty answer is cached too.
        if (!m_cache.contains(query) && m_cache.size() >= kCacheSize)
            m_cache.remove(m_cache.keys().constFirst());
        m_cache.insert(query, *answer);
        done.resolve(std::move(*answer));
    }
    // Stale, failed or gone: this request's own answer settles empty, never another's.
    done.resolve();
}

QCoro::Task<> SearchInput::present(Completion<QStringList> done)
{
    QPointer<SearchInput> self(this);
    QStringList options = co_await done;
    // A later edit has put another promise in `m_pending`, or cancel() has emptied it; either way
    // this answer must not touch the list.
    if (!self || !m_pending || !(*m_pending == done))
        co_return;
    m_pending.reset();
    show(std::move(options));
}
