#pragma once

#include <QException>
#include <QString>

// Every failure the application raises derives from Failure, a QException, so it crosses worker threads
// (QtConcurrent, QFuture) as itself instead of arriving wrapped in QUnhandledException.
class Failure : public QException
{
public:
    explicit Failure(QString message);

    [[nodiscard]] const QString &message() const noexcept { return m_message; }
    [[nodiscard]] const char *what() const noexcept override { return m_utf8.constData(); }

    void raise() const override { throw *this; }
    [[nodiscard]] Failure *clone() const override { return new Failure(*this); }

private:
    QString m_message;
    QByteArray m_utf8;
};

#define KAVELIN_FAILURE_KIND(Name, Base)                                   \
    class Name : public Base                                               \
    {                                                                      \
    public:                                                                \
        using Base::Base;                                                  \
        void raise() const override { throw *this; }                       \
        [[nodiscard]] Name *clone() const override { return new Name(*this); } \
    }

// The one failure meant for the user: its text is exactly `error`; `code` is "" unless the core or a caller
// gives one.
class AppFailure : public Failure
{
public:
    explicit AppFailure(QString error, QString code = {});

    [[nodiscard]] const QString &error() const noexcept { return message(); }
    [[nodiscard]] const QString &code() const noexcept { return m_code; }

    void raise() const override { throw *this; }
    [[nodiscard]] AppFailure *clone() const override { return new AppFailure(*this); }

private:
    QString m_code;
};

// Refused in the current state (not administrator, locked, user changed, limit reached).
KAVELIN_FAILURE_KIND(StateError, Failure);
// Stored, imported or received data that is invalid.
KAVELIN_FAILURE_KIND(FormatError, Failure);
// The core library is missing, cannot be loaded, or lacks one of its functions.
KAVELIN_FAILURE_KIND(CoreLoadError, Failure);
// The core replied with something that is not a readable reply envelope.
KAVELIN_FAILURE_KIND(CoreReplyError, Failure);
// No reply within the time the caller allowed.
KAVELIN_FAILURE_KIND(TimeoutError, Failure);

// The text a screen shows for any caught failure: the message of our own kinds, the platform's description
// of anything else, never with a prefix naming the kind.
QString failureText(const std::exception_ptr &failure, const QString &fallback = {});
