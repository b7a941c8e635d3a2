#pragma once

#include <QString>

// What the request gate needs to know of the local store. LocalStore implements it; gate tests use a fake.
class StoreAccess
{
public:
    virtual ~StoreAccess() = default;

    [[nodiscard]] virtual bool locked() const = 0;
    // Blocked: the preferences record could not be read and the store waits for recovery.
    [[nodiscard]] virtual bool blocked() const = 0;
    // The access epoch: rises on profile switch, lock, recovery and backup installation.
    [[nodiscard]] virtual qint64 profileEpoch() const = 0;
    [[nodiscard]] virtual bool allowsSource(const QString &source) const = 0;
    [[nodiscard]] virtual bool canDownload() const = 0;
    // The active profile's administrator flag.
    [[nodiscard]] virtual bool activeProfileIsAdmin() const = 0;
};
