#pragma once

#include "core/clock.h"
#include "core/completion.h"
#include "core/ordered_map.h"
#include "data/catalog/catalog_sort.h"

#include <QColor>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class AppRepository;

// One stretch of a suggestion as drawn: `bold` where it repeats the typed text.
struct SearchSpan {
    qsizetype start = 0;
    qsizetype length = 0;
    bool bold = false;

    friend bool operator==(const SearchSpan &, const SearchSpan &) = default;
};

// The stretches of `option` that repeat `typed` (trimmed, compared lower-cased), in order; the whole option as
// one plain stretch when the typed text is blank or lower-casing changes the option's length, so that found
// positions could not be mapped back onto it.
[[nodiscard]] QList<SearchSpan> searchHighlight(const QString &option, const QString &typed);

// The suggestions of a search field: asked for 300 ms after the last edit, answered from a cache of the last 32
// queries, never for blank texts, texts over 100 UTF-16 units or while an input method composes. Only the answer
// for the text of the latest edit can reach the list or the cache. Its view is SearchInput.qml.
class SearchInput : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(SearchInputController)

    // Maps of "text" and "markup" (the option as styled text with the typed text bold in `highlightColor`).
    Q_PROPERTY(QVariantList options READ options NOTIFY optionsChanged)
    // The option the arrow keys marked, -1 for none.
    Q_PROPERTY(int highlighted READ highlighted NOTIFY highlightedChanged)
    Q_PROPERTY(QColor highlightColor READ highlightColor WRITE setHighlightColor NOTIFY optionsChanged)
    // The repository whose suggestions the field offers while `suggestionsOn` is set; only one with feeds has
    // any.
    Q_PROPERTY(AppRepository *repository READ repository WRITE setRepository NOTIFY sourceChanged)
    Q_PROPERTY(bool suggestionsOn READ suggestionsOn WRITE setSuggestionsOn NOTIFY sourceChanged)
    // The field's own limit: what is typed or pasted beyond it is cut.
    Q_PROPERTY(int maxLength READ maxLength CONSTANT)

public:
    using Suggestions = std::function<QCoro::Task<QStringList>(QString)>;

    static constexpr qint64 kDebounceMs = 300;
    static constexpr qsizetype kMaxQueryLength = 100;
    static constexpr qsizetype kCacheSize = 32;
    static constexpr qsizetype kMaxOptions = 10;

    explicit SearchInput(QObject *parent = nullptr);
    ~SearchInput() override;

    [[nodiscard]] QVariantList options() const;
    [[nodiscard]] const QStringList &optionTexts() const { return m_options; }
    [[nodiscard]] int highlighted() const { return m_highlighted; }
    [[nodiscard]] QColor highlightColor() const { return m_highlightColor; }
    void setHighlightColor(const QColor &color);
    [[nodiscard]] AppRepository *repository() const;
    void setRepository(AppRepository *repository);
    [[nodiscard]] bool suggestionsOn() const { return m_suggestionsOn; }
    [[nodiscard]] static int maxLength() { return int(kMaxSearchTextLength); }
    void setSuggestionsOn(bool on);

    // The source of suggestions and what abandons a pending one, set directly (tests, C++ callers); this
    // replaces what the repository would give. An empty `suggestions` turns suggestions off.
    void setSuggestions(Suggestions suggestions, std::function<void()> onCancel);
    // The queries cached, oldest first.
    [[nodiscard]] QStringList cachedQueries() const { return m_cache.keys(); }

    // A user's edit of the text; `composing` while an input method composition is in progress.
    Q_INVOKABLE void edit(const QString &text, bool composing = false);
    // Abandons the pending suggestions: on submit, on clear, when the field goes.
    Q_INVOKABLE void cancel();
    // Moves the marked option by `step`, from none to the first and back to none before it.
    Q_INVOKABLE void moveHighlight(int step);
    // What Enter submits: the marked option, else the typed text.
    Q_INVOKABLE [[nodiscard]] QString choice(const QString &typed) const;

Q_SIGNALS:
    void optionsChanged();
    void highlightedChanged();
    void sourceChanged();

private:
    void useSource();
    // Cancels the timer and the read, and settles the pending answer empty; the list stays as it is.
    void abandon();
    void show(QStringList options);
    void fire(QString query, int sequence, Completion<QStringList> done);
    QCoro::Task<> ask(QString query, int sequence, Completion<QStringList> done);
    QCoro::Task<> present(Completion<QStringList> done);

    QPointer<AppRepository> m_repository;
    bool m_suggestionsOn = false;
    bool m_direct = false;
    Suggestions m_suggestions;
    std::function<void()> m_onCancel;
    ScheduledCall m_debounce;
    // The answer promised for the latest edit; each request keeps its own copy and settles it exactly once.
    std::optional<Completion<QStringList>> m_pending;
    int m_sequence = 0;
    OrderedMap<QStringList> m_cache;
    QString m_typed;
    QStringList m_options;
    int m_highlighted = -1;
    QColor m_highlightColor = QColor(0x67, 0x50, 0xa4);
};
