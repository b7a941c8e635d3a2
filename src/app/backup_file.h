#pragma once

#include "store/backup_document.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

// Reads a backup file the user chose, for restoring it: the file's bytes and the backup they hold, validated by the
// store. Nothing is changed, so every fault comes before any question to the user.
namespace BackupFile {

// Exactly 8 MiB is accepted.
inline constexpr qint64 kMaxBytes = 8 * 1024 * 1024;

struct Contents {
    QByteArray text;
    ReadBackup backup;
};

// On a worker thread: the length check, the read, strict UTF-8 and the store's validation, failing with the
// first fault.
QCoro::Task<Contents> read(QString path);
// The same, blocking.
[[nodiscard]] Contents readNow(const QString &path);

} // namespace BackupFile
