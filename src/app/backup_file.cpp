#include "app/backup_file.h"

#include "core/async.h"
#include "core/failures.h"
#include "core/json.h"
#include "store/backup_document.h"

#include <QFile>
#include <QFileInfo>

namespace BackupFile {

namespace {

[[noreturn]] void tooLargeOrUnreadable()
{
    throw AppFailure(QStringLiteral("备份文件过大或无法读取"));
}

} // namespace

Contents readNow(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile() || info.size() > kMaxBytes)
        tooLargeOrUnreadable();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppFailure(file.error() == QFileDevice::PermissionsError ? QStringLiteral("没有读取备份文件的权限")
                                                                        : QStringLiteral("无法打开备份文件"));
    }
    // One byte past the limit tells a file that grew since its length was read.
    QByteArray text = file.read(kMaxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw AppFailure(QStringLiteral("读取备份文件失败"));
    if (text.size() > kMaxBytes)
        tooLargeOrUnreadable();
    if (!json::decodeUtf8(text))
        throw AppFailure(QStringLiteral("备份文件不是有效的 UTF-8 文本"));
    // Already on a worker: the store's reader itself.
    ReadBackup backup = readBackup(text);
    return {std::move(text), std::move(backup)};
}

QCoro::Task<Contents> read(QString path)
{
    return onOwnThread([path = std::move(path)] { return readNow(path); });
}

} // namespace BackupFile
