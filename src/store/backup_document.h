#pragma once

#include "data/lan/lan_json.h"
#include "store/local_profiles.h"
#include "store/local_snapshot.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <utility>

// The backup: every user's profile, settings and library in one UTF-8 JSON text.

inline constexpr qsizetype kMaxBackupBytes = 8 * 1024 * 1024;
// The "app" a backup names.
inline const QString kBackupApplication = QStringLiteral("quenmora");

// What an export reads of the store on the UI thread; the rest is done on a worker.
struct BackupSource {
    SnapshotValues values;
    QList<LocalProfile> profiles;
    QString displayMode;
    QString themeMode;
    bool autoExport = false;
    bool exportPosters = false;
    bool forceLogin = false;
};

// The backup of every user's values, as the store reads them; one over kMaxBackupBytes fails with its state
// error. What it writes always reads back.
[[nodiscard]] QByteArray writeBackup(const BackupSource &source);
// A backup `readBackup` accepted. Only the reader makes one, so that a store installs it without reading the text
// a second time; copies share the decoded document.
class ReadBackup
{
public:
    [[nodiscard]] const LanJson &document() const noexcept { return m_document; }

private:
    explicit ReadBackup(LanJson document) : m_document(std::move(document)) {}
    friend ReadBackup readBackup(QByteArrayView text);

    LanJson m_document;
};

// The decoded backup, or the first fault as a format error.
[[nodiscard]] ReadBackup readBackup(QByteArrayView text);
// The backup's users, read as strictly as the stored user list.
[[nodiscard]] QList<LocalProfile> backupProfiles(const LanJson &backup);
// The record a read backup installs: global keys, then each user's keys; the theme stays `currentTheme` when the
// backup has none.
[[nodiscard]] SnapshotValues backupRecord(const LanJson &backup, const QString &currentTheme);
