#pragma once

#include <QCoroTask>
#include <QCryptographicHash>
#include <QString>

namespace test {

// What quickHash gives, at once: for records a test writes with a PIN already set.
inline QString quickHashNow(const QString &pin, const QString &salt)
{
    return QString::fromLatin1(QCryptographicHash::hash((pin + salt).toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Stands in for the 120,000-round PIN hash, so that tests that protect the administrator (as adding a user
// requires) stay fast.
inline QCoro::Task<QString> quickHash(QString pin, QString salt)
{
    co_return quickHashNow(pin, salt);
}

inline const QString kAdministratorPin = QStringLiteral("123456");

} // namespace test
