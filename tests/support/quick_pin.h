#pragma once

#include <QCoroTask>
#include <QCryptographicHash>
#include <QString>

namespace test {

// Stands in for the 120,000-round PIN hash, so that tests that protect the administrator (as adding a user
// requires) stay fast.
inline QCoro::Task<QString> quickHash(QString pin, QString salt)
{
    co_return QString::fromLatin1(QCryptographicHash::hash((pin + salt).toUtf8(), QCryptographicHash::Sha256).toHex());
}

inline const QString kAdministratorPin = QStringLiteral("123456");

} // namespace test
