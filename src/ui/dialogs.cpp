/*
 * Shows questions one at a time and gives each answer back to the coroutine that asked. The four
 * asking methods wrap their request in a Pending and await ask(); the front of m_queue is the one
 * shown, and the getters read it, returning empty values when it is of another kind. Answers carry
 * the number of the request they belong to and count only while that equals m_serial. finish()
 * then removes the front, announces the change and resumes the asker. Nothing is locked, so
 * callers have to stay on one thread.
 */
#include "ui/dialogs.h"

#include <QJSEngine>

#include <algorithm>

namespace {
// Not owned: the installed object must be taken out with setInstance(nullptr) before it is
// deleted, which brings the fallback back.
Dialogs *g_installed = nullptr;
}

Dialogs::Dialogs(QObject *parent) : QObject(parent) {}

Dialogs &Dialogs::instance()
{
    if (g_installed)
        return *g_installed;
    static Dialogs *fallback = [] {
        auto *created = new Dialogs;
        // create() hands this object to QML, and without C++ ownership an engine could delete it
        // while C++ still uses it.
        QJSEngine::setObjectOwnership(created, QJSEngine::CppOwnership);
        return created;
    }();
    return *fallback;
}

void Dialogs::setInstance(Dialogs *dialogs)
{
    if (dialogs)
        QJSEngine::setObjectOwnership(dialogs, QJSEngine::CppOwnership);
    g_installed = dialogs;
}

Dialogs *Dialogs::create(QQmlEngine *, QJSEngine *)
{
    // The engine arguments are ignored, so engines share one queue.
    return &instance();
}

QCoro::Task<bool> Dialogs::confirm(Confirmation request)
{
    Pending pending;
    pending.kind = Kind::Confirm;
    pending.confirmation = std::move(request);
    const QVariant answer = co_await ask(std::move(pending));
    co_return answer.toBool();
}

QCoro::Task<std::optional<QString>> Dialogs::choose(Choice request)
{
    Pending pending;
    pending.kind = Kind::Choice;
    pending.choice = std::move(request);
    const QVariant answer = co_await ask(std::move(pending));
    // dismiss() answers with an invalid variant, which becomes nullopt here.
    co_return answer.isValid() ? std::optional<QString>(answer.toString()) : std::nullopt;
}

QCoro::Task<std::optional<QString>> Dialogs::enterText(TextEntry request)
{
    Pending pending;
    pending.kind = Kind::Text;
    pending.entry = std::move(request);
    const QVariant answer = co_await ask(std::move(pending));
    // A submitted empty text is a valid variant, so it arrives as an empty string and stays
    // distinct from a dismissal.
    co_return answer.isValid() ? std::optional<QString>(answer.toString()) : std::nullopt;
}

QCoro::Task<QVariant> Dialogs::showView(CustomView request)
{
    Pending pending;
    pending.kind = Kind::Custom;
    pending.custom = std::move(request);
    // The variant is passed on as it is, so a view that answers with an invalid one looks the same
    // to the asker as a dismissal.
    co_return co_await ask(std::move(pending));
}

QCoro::Task<QVariant> Dialogs::ask(Pending pending)
{
    // Copied before `pending` is moved away. finish() resolves the copy in the queue, and that
    // wakes the wait on this one.
    const Completion<QVariant> done = pending.done;
    m_queue.push_back(std::move(pending));
    // Only a request that finds the queue empty is shown now; later ones wait until finish()
    // brings them to the front. The number goes up before the signal, so handlers read the new
    // one.
    if (m_queue.size() == 1) {
        ++m_serial;
        Q_EMIT requestChanged();
    }
    co_return co_await done;
}

const Dialogs::Pending *Dialogs::shown() const
{
    return m_queue.empty() ? nullptr : &m_queue.front();
}

bool Dialogs::isShown(int request, Kind kind) const
{
    // Guards against late input: if request 4 is answered by a double click and 5 takes its place,
    // the second accept(4) does nothing. The queue is tested too, because m_serial keeps its last
    // value when nothing is shown.
    return request == m_serial && !m_queue.empty() && m_queue.front().kind == kind;
}

QString Dialogs::kind() const
{
    const Pending *pending = shown();
    if (!pending)
        return {};
    switch (pending->kind) {
    case Kind::Confirm:
        return QStringLiteral("confirm");
    case Kind::Choice:
        return QStringLiteral("choice");
    case Kind::Text:
        return QStringLiteral("text");
    case Kind::Custom:
        return QStringLiteral("custom");
    }
    return {};
}

QString Dialogs::title() const
{
    const Pending *pending = shown();
    if (!pending)
        return {};
    switch (pending->kind) {
    case Kind::Confirm:
        return pending->confirmation.title;
    case Kind::Choice:
        return pending->choice.title;
    case Kind::Text:
        return pending->entry.title;
    // A custom view carries no title in its request.
    case Kind::Custom:
        break;
    }
    return {};
}

QString Dialogs::text() const
{
    const Pending *pending = shown();
    return pending && pending->kind == Kind::Confirm ? pending->confirmation.text : QString();
}

QString Dialogs::yesLabel() const
{
    const Pending *pending = shown();
    return pending && pending->kind == Kind::Confirm ? pending->confirmation.yesLabel : QString();
}

QString Dialogs::noLabel() const
{
    const Pending *pending = shown();
    return pending && pending->kind == Kind::Confirm ? pending->confirmation.noLabel : QString();
}

QVariantList Dialogs::rows() const
{
    const Pending *pending = shown();
    QVariantList rows;
    if (!pending || pending->kind != Kind::Choice)
        return rows;
    for (const ChoiceRow &row : pending->choice.rows) {
        // Readers see each row as a map, so a key renamed here fails them at run time and not when
        // compiling.
        QVariantMap map;
        map.insert(QStringLiteral("key"), row.key);
        map.insert(QStringLiteral("label"), row.label);
        map.insert(QStringLiteral("detail"), row.detail);
        map.insert(QStringLiteral("icon"), row.icon);
        map.insert(QStringLiteral("ticked"), row.ticked);
        rows.append(map);
    }
    return rows;
}

QString Dialogs::note() const
{
    const Pending *pending = shown();
    return pending && pending->kind == Kind::Choice ? pending->choice.note : QString();
}

qreal Dialogs::iconSize() const
{
    const Pending *pending = shown();
    return pending && pending->kind == Kind::Choice ? pending->choice.iconSize : 0;
}

QString Dialogs::label() const
{
    const Pending *pending = shown();
    return pending && pending->kind == Kind::Text ? pending->entry.label : QString();
}

bool Dialogs::obscured() const
{
    const Pending *pending = shown();
    return pending && pending->kind == Kind::Text && pending->entry.obscured;
}

bool Dialogs::digitsOnly() const
{
    const Pending *pending = shown();
    return pending && pending->kind == Kind::Text && pending->entry.digitsOnly;
}

QString Dialogs::submitLabel() const
{
    const Pending *pending = shown();
    return pending && pending->kind == Kind::Text ? pending->entry.submitLabel : QString();
}

QString Dialogs::focus() const
{
    const Pending *pending = shown();
    if (!pending)
        return {};
    if (pending->kind == Kind::Confirm)
        return pending->confirmation.focus;
    if (pending->kind == Kind::Choice)
        return pending->choice.focus;
    // Text entries and custom views name no focus.
    return {};
}

QUrl Dialogs::view() const
{
    const Pending *pending = shown();
    return pending && pending->kind == Kind::Custom ? pending->custom.view : QUrl();
}

QVariantMap Dialogs::viewProperties() const
{
    const Pending *pending = shown();
    return pending && pending->kind == Kind::Custom ? pending->custom.properties : QVariantMap();
}

bool Dialogs::sheet() const
{
    const Pending *pending = shown();
    return pending && pending->kind == Kind::Custom && pending->custom.sheet;
}

void Dialogs::accept(int request)
{
    if (isShown(request, Kind::Confirm))
        finish(true);
}

void Dialogs::pick(int request, const QString &key)
{
    if (!isShown(request, Kind::Choice))
        return;
    const auto &rows = m_queue.front().choice.rows;
    // A key that is not among the offered rows is ignored and the choice stays open.
    if (std::any_of(rows.begin(), rows.end(), [&key](const ChoiceRow &row) { return row.key == key; }))
        finish(key);
}

void Dialogs::submit(int request, const QString &text)
{
    if (!isShown(request, Kind::Text))
        return;
    const auto &check = m_queue.front().entry.check;
    // Without a check any text is accepted. A refusal leaves the request at the front under the
    // same number, so the text can be corrected and submitted again. `check` refers into the queue
    // and must not be used after finish().
    QString refusal = check ? check(text) : QString();
    if (!refusal.isEmpty()) {
        setError(std::move(refusal));
        return;
    }
    finish(text);
}

void Dialogs::answer(int request, const QVariant &value)
{
    if (isShown(request, Kind::Custom))
        finish(value);
}

void Dialogs::dismiss(int request)
{
    if (request != m_serial || m_queue.empty())
        return;
    // Dismissing a confirmation counts as a no; the other kinds get an invalid variant, meaning no
    // answer.
    finish(m_queue.front().kind == Kind::Confirm ? QVariant(false) : QVariant());
}

void Dialogs::finish(QVariant value)
{
    // Callers make sure the queue is not empty. The completion is copied out because pop_front()
    // destroys the Pending that holds it.
    Completion<QVariant> done = m_queue.front().done;
    m_queue.pop_front();
    // The message belonged to the removed request and must not appear under the next.
    setError({});
    // With another request waiting, number 7 gives way to 8. With none, the number stays and ask()
    // raises it for the next one.
    if (!m_queue.empty())
        ++m_serial;
    // Sent for an empty queue as well, so that the last dialog can close.
    Q_EMIT requestChanged();
    // Last, because the asker resumes inside resolve() and may ask again at once.
    done.resolve(std::move(value));
}

void Dialogs::setError(QString error)
{
    if (m_error == error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}
