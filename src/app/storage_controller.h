#pragma once

#include "core/app_repository.h"
#include "core/json.h"
#include "store/local_store.h"
#include "store/store_binding.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class CoreSettings;

// The figures of one "storage" answer as the page prints them. A count is read when it is a number or the text
// of a decimal integer, clamped to the 64-bit range; any other value counts as missing.
struct StorageFigures {
    qint64 bytes = 0;
    // -1 when the core could not tell.
    qint64 free = -1;
    QString files = QStringLiteral("0");
    QString directory;

    [[nodiscard]] static StorageFigures fromJson(const Json &stats);
};

// The download directory page: what the downloads take, the space left, the directory, and (for the
// administrator) moving the whole directory elsewhere. While a move runs the page refuses to be left.
class StorageController : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(AppRepository *repository READ repository WRITE setRepository NOTIFY changed)
    Q_PROPERTY(LocalStore *store READ store WRITE setStore NOTIFY changed)
    Q_PROPERTY(bool hasStats READ hasStats NOTIFY changed)
    Q_PROPERTY(QString used READ used NOTIFY changed)
    Q_PROPERTY(QString remaining READ remaining NOTIFY changed)
    Q_PROPERTY(QString directory READ directory NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool moving READ moving NOTIFY changed)
    // A progress bar: while moving, and during the first load.
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool canMove READ canMove NOTIFY changed)

public:
    explicit StorageController(QObject *parent = nullptr);

    [[nodiscard]] AppRepository *repository() const { return m_repository; }
    void setRepository(AppRepository *repository);
    [[nodiscard]] LocalStore *store() const { return m_store; }
    void setStore(LocalStore *store) { m_store.set(store); }

    [[nodiscard]] bool hasStats() const { return m_stats.has_value(); }
    [[nodiscard]] QString used() const;
    [[nodiscard]] QString remaining() const;
    [[nodiscard]] QString directory() const { return m_stats ? m_stats->directory : QString(); }
    [[nodiscard]] const QString &error() const { return m_error; }
    [[nodiscard]] bool moving() const { return m_moving; }
    [[nodiscard]] bool busy() const { return m_moving || (!m_stats && m_error.isEmpty()); }
    // The active user is the administrator.
    [[nodiscard]] bool canMove() const;

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void move();
    // Puts the directory on the clipboard, without a message.
    Q_INVOKABLE void copyPath() const;

    QCoro::Task<> refreshStats();
    // Folder, confirmation naming it, then the move and a refresh.
    QCoro::Task<> moveDirectory();

Q_SIGNALS:
    void changed();

private:
    [[nodiscard]] CoreSettings *coreSettings() const;

    QPointer<AppRepository> m_repository;
    StoreBinding m_store{this, LocalStore::kEverything, [this] { Q_EMIT changed(); }};
    std::optional<StorageFigures> m_stats;
    QString m_error;
    bool m_moving = false;
};
