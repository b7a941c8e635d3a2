#pragma once

#include "ui/dialogs.h"

#include <QStringList>

#include <functional>

namespace test {

// Answers every request from a script, in order, and keeps what was asked. An answer is a bool for a
// confirmation, a key or text (QString) for a choice or a text entry, any value for a view; an invalid
// QVariant, or the end of the script, closes the dialog without an answer. A text entry's check runs on each
// scripted text, and a refused text goes on to the next answer, as a user retyping would.
class FakeDialogs : public Dialogs
{
public:
    struct Asked {
        QString kind;
        QString title;
        QString text;
    };

    QList<QVariant> script;
    QList<Asked> asked;
    // The refusals a text entry's check gave.
    QStringList refusals;
    // Runs while a dialog is open, before it answers: what the user could do meanwhile (close the page).
    std::function<void()> whileOpen;

    QCoro::Task<bool> confirm(Confirmation request) override
    {
        asked.append({QStringLiteral("confirm"), request.title, request.text});
        co_return next().toBool();
    }

    QCoro::Task<std::optional<QString>> choose(Choice request) override
    {
        asked.append({QStringLiteral("choice"), request.title, request.note});
        const QVariant answer = next();
        co_return answer.isValid() ? std::optional<QString>(answer.toString()) : std::nullopt;
    }

    QCoro::Task<std::optional<QString>> enterText(TextEntry request) override
    {
        asked.append({QStringLiteral("text"), request.title, request.label});
        for (;;) {
            const QVariant answer = next();
            if (!answer.isValid())
                co_return std::nullopt;
            const QString text = answer.toString();
            const QString refusal = request.check ? request.check(text) : QString();
            if (refusal.isEmpty())
                co_return text;
            refusals.append(refusal);
        }
    }

    QCoro::Task<QVariant> showView(CustomView request) override
    {
        asked.append({QStringLiteral("custom"), request.view.toString(), {}});
        co_return next();
    }

private:
    QVariant next()
    {
        if (whileOpen)
            whileOpen();
        return script.isEmpty() ? QVariant() : script.takeFirst();
    }
};

} // namespace test
