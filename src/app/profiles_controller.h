#pragma once

#include "store/local_store.h"
#include "store/store_binding.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>


// The users screen: the unlock screen while the store is locked or blocked (`unlock` true), and the users page
// of management otherwise. Everything it shows is read from the store at every notification; it keeps only its
// own busy flag and error line.
class ProfilesController : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(LocalStore *store READ store WRITE setStore NOTIFY changed)
    Q_PROPERTY(bool unlock READ unlock WRITE setUnlock NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool blocked READ blocked NOTIFY changed)
    Q_PROPERTY(bool locked READ locked NOTIFY changed)
    Q_PROPERTY(bool adminView READ adminView NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString heading READ heading NOTIFY changed)
    Q_PROPERTY(QString note READ note NOTIFY changed)
    Q_PROPERTY(QString recoveryMessage READ recoveryMessage NOTIFY changed)
    Q_PROPERTY(bool forceLoginVisible READ adminView NOTIFY changed)
    Q_PROPERTY(bool forceLogin READ forceLogin NOTIFY changed)
    Q_PROPERTY(QString forceLoginSubtitle READ forceLoginSubtitle NOTIFY changed)
    // One map per user card: "id", "name", "admin", "protected", "permission" and "trailing" ("edit", "padlock"
    // or "arrow").
    // Notified only when the store or the mode changes, so that the cards (and the remote focus on one) stay
    // while the busy flag or the error line change.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(bool addUserVisible READ adminView NOTIFY changed)
    Q_PROPERTY(bool lockVisible READ lockVisible NOTIFY changed)

public:
    explicit ProfilesController(QObject *parent = nullptr);

    [[nodiscard]] LocalStore *store() const { return m_store; }
    void setStore(LocalStore *store) { m_store.set(store); }
    [[nodiscard]] bool unlock() const { return m_unlock; }
    void setUnlock(bool unlock);
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] const QString &error() const { return m_error; }

    // The store's recovery message is set.
    [[nodiscard]] bool blocked() const;
    [[nodiscard]] bool locked() const;
    // Neither locked nor blocked, and the active user is the administrator.
    [[nodiscard]] bool adminView() const;
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString heading() const;
    [[nodiscard]] QString note() const;
    [[nodiscard]] QString recoveryMessage() const;
    [[nodiscard]] bool forceLogin() const;
    [[nodiscard]] QString forceLoginSubtitle() const;
    [[nodiscard]] QVariantList rows() const;
    // Neither locked nor blocked, and the active user is protected.
    [[nodiscard]] bool lockVisible() const;

    // "管理员 · 全部权限" for the administrator; else the names of the user's available sources and what the user
    // may do with them.
    [[nodiscard]] static QString permissionLabel(const LocalProfile &profile,
                                                 const std::function<bool(const QString &)> &isAvailable);

    // A card's tap: switches to the user, asking a protected user's PIN first.
    Q_INVOKABLE void select(const QString &id);
    Q_INVOKABLE void changeForceLogin(bool value);
    // "锁定当前用户": leaves every page built for the user, then locks.
    Q_INVOKABLE void lockCurrent();
    // The edit button of a card, or "添加用户" with "".
    Q_INVOKABLE void edit(const QString &id);

    // The three ways out of a blocked store.
    Q_INVOKABLE void restoreBackup();
    Q_INVOKABLE void exportRecovery();
    Q_INVOKABLE void reloadConfiguration();

    QCoro::Task<> switchTo(QString id);
    QCoro::Task<> setForceLogin(bool value);
    // Opens the editor for the user (a new one for "") and waits until it closes.
    QCoro::Task<> openEditor(QString id);
    // Re-reads the configuration, saves the raw stored values ("kavelin-recovery.json" proposed), or else
    // restores a backup file: read and validated first, then confirmed, then the administrator's PIN.
    QCoro::Task<> recover(bool exportRaw = false, bool reload = false);

Q_SIGNALS:
    void changed();
    void rowsChanged();

private:
    QCoro::Task<> restore();
    // What the store shows has changed.
    void rebuild();
    void setBusy(bool busy);
    void setError(QString error);

    // Users and the start-up lock, never the library.
    StoreBinding m_store{this, LocalStore::Change::Profiles | LocalStore::Change::Settings, [this] { rebuild(); }};
    bool m_unlock = false;
    bool m_busy = false;
    QString m_error;
};
