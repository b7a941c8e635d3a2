/*
 * Derives a salted hash from a PIN and checks entries against the stored one. The derivation
 * blocks, so `checkProfilePin` awaits it through `hashProfilePin`, which moves it to a thread of
 * its own. The two hex texts are then compared in full, whatever their first difference.
 */
#include "store/profile_pin.h"

#include "core/async.h"
#include "store/local_profiles.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>

QString deriveProfilePin(const QString &pin, const QString &salt)
{
    const QByteArray password = pin.toUtf8();
    const QByteArray saltText = salt.toUtf8();
    std::array<unsigned char, 32> key{};
    // OpenSSL returns 1 for success; anything else must not pass as a hash of the zeroed key.
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char *>(saltText.constData()), int(saltText.size()),
                          kPinIterations, EVP_sha256(), int(key.size()), key.data())
        != 1)
        throw std::runtime_error("PBKDF2 failed");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(key.data()), qsizetype(key.size())).toHex());
}

QCoro::Task<QString> hashProfilePin(QString pin, QString salt)
{
    auto derive = [pin, salt] {
        QString hash = deriveProfilePin(pin, salt);
        // OpenSSL frees a thread's own state only when the thread ends, which may come after the process has
        // taken the answer and gone: free it here.
        OPENSSL_thread_stop();
        return hash;
    };
    co_return co_await onOwnThread(std::move(derive));
}

bool constantTimeEquals(const QString &a, const QString &b)
{
    // Nonzero for unequal lengths: sizes 2 and 3 give 1, which the loop can only add bits to.
    int difference = int(a.size() ^ b.size());
    const qsizetype shorter = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < shorter; ++i)
        difference |= a[i].unicode() ^ b[i].unicode();
    return difference == 0;
}

bool isLowerHex(const QString &text, qsizetype length)
{
    if (text.size() != length)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Capitals are refused because `toHex` writes lowercase and the comparison is
        // case-sensitive.
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f')))
            return false;
    }
    return true;
}

QCoro::Task<bool> checkProfilePin(LocalProfile profile, QString pin)
{
    if (!profile.isProtected())
        co_return true;
    const QString hash = co_await hashProfilePin(pin, profile.salt);
    co_return constantTimeEquals(hash, profile.pinHash);
}
