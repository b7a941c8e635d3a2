#pragma once

#include <QCoroTask>
#include <QString>

class LocalProfile;

// The PIN hash's PBKDF2 iterations.
inline constexpr int kPinIterations = 120'000;

// PBKDF2-HMAC-SHA256 of the PIN's UTF-8 bytes with the salt's 32 hex characters as UTF-8 text (not the bytes
// they spell), kPinIterations rounds, one 32-byte block, as 64 lowercase hex digits. Stored users and backups
// from other installations verify only when this is exact. Blocking; see hashProfilePin.
[[nodiscard]] QString deriveProfilePin(const QString &pin, const QString &salt);

// The PIN hash, computed on a short-lived worker thread of its own.
QCoro::Task<QString> hashProfilePin(QString pin, QString salt);

// A profile without PIN accepts any entry; otherwise the entry's hash is compared in constant time.
QCoro::Task<bool> checkProfilePin(LocalProfile profile, QString pin);

// Equal texts, compared without an early exit.
[[nodiscard]] bool constantTimeEquals(const QString &a, const QString &b);

// Exactly `length` lowercase hex digits: the form of a salt (32) and of a hash (64).
[[nodiscard]] bool isLowerHex(const QString &text, qsizetype length);
