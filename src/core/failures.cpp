/*
 * Keeps failure text in both QString and UTF-8 form, and words a captured exception by rethrowing
 * it through ordered handlers.
 */
#include "core/failures.h"

// what() hands out a pointer into the UTF-8 copy, so that copy lives as long as the exception.
Failure::Failure(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{
}

AppFailure::AppFailure(QString error, QString code)
    : Failure(std::move(error))
    , m_code(std::move(code))
{
}

QString failureText(const std::exception_ptr &failure, const QString &fallback)
{
    if (!failure)
        return fallback;
    try {
        std::rethrow_exception(failure);
    } catch (const Failure &f) {
        return f.message();
    } catch (const std::exception &e) {
        const QString text = QString::fromUtf8(e.what());
        return text.isEmpty() ? fallback : text;
    } catch (...) {
        return fallback;
    }
}
