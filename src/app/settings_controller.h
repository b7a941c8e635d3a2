#pragma once

#include "core/app_repository.h"
#include "store/local_store.h"
#include "store/store_binding.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The settings and backup page: which entries the active user sees and what they show, read from the store at
// every notification, and the order of the steps of a backup export and restore. It keeps only its busy flag and
// its last note.
class SettingsController : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(LocalStore *store READ store WRITE setStore NOTIFY changed)
    // Handed on to the pages that talk to the core.
    Q_PROPERTY(AppRepository *repository READ repository WRITE setRepository NOTIFY changed)
    // A backup export or restore is running.
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // "备份已保存" after an export, or the last failure; "" when there is none.
    Q_PROPERTY(QString message READ message NOTIFY changed)
    // One map per entry shown, top to bottom: "key", "title", "subtitle", "icon", "arrow", "kind" ("page",
    // "switch" or "action"), "checked" for a switch, "enabled".
    Q_PROPERTY(QVariantList entries READ entries NOTIFY changed)

public:
    explicit SettingsController(QObject *parent = nullptr);

    [[nodiscard]] LocalStore *store() const { return m_store; }
    void setStore(LocalStore *store) { m_store.set(store); }
    [[nodiscard]] AppRepository *repository() const { return m_repository; }
    void setRepository(AppRepository *repository);
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] QVariantList entries() const;
    // The keys of `entries`, in order.
    [[nodiscard]] QStringList entryKeys() const;

    // "浅色", "深色", or "跟随系统" for anything else.
    [[nodiscard]] static QString themeLabel(const QString &mode);
    // "kavelin-backup-" + the local date of `now` + ".json".
    [[nodiscard]] static QString backupName(const QDateTime &now);

    // An entry's tap, by key.
    Q_INVOKABLE void activate(const QString &key);
    // A switch entry moved, by key.
    Q_INVOKABLE void toggle(const QString &key, bool value);

    QCoro::Task<> chooseTheme();
    // Awaited here rather than through the shared save: its failure is the page's note.
    QCoro::Task<> setAutoExport(bool value);
    // Through the shared save, which reports its own failure.
    QCoro::Task<> setExportPosters(bool value);
    // Writes a backup file, or restores one (`restore`): file, read and validation, confirmation, import, then
    // back to the first page.
    QCoro::Task<> backup(bool restore);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> exportBackup();
    QCoro::Task<> restoreBackup();
    void openPage(QStringView module, QStringView file, QVariantMap properties);
    void setBusy(bool busy);
    void setMessage(QString message);

    // What the entries show: the user, its rights and the settings, never the library.
    StoreBinding m_store{this, LocalStore::Change::Profiles | LocalStore::Change::Settings, [this] { Q_EMIT changed(); }};
    QPointer<AppRepository> m_repository;
    bool m_busy = false;
    QString m_message;
};
