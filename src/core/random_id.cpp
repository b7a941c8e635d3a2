#include "core/random_id.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <array>

QString randomHexId()
{
    // The kernel's generator rather than OpenSSL's: ids are also made on pool threads, and OpenSSL's per-thread
    // generators on a thread still parked at exit are never freed.
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(words.data()), qsizetype(sizeof words)).toHex());
}
