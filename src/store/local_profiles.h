#pragma once

#include "core/json.h"

#include <QList>
#include <QString>
#include <QStringList>

// The administrator's id: the one user who always exists.
inline const QString kAdministratorId = QStringLiteral("default");

// One local user. The administrator always exists and manages the others.
class LocalProfile
{
public:
    QString id;
    QString name;
    bool admin = false;
    QStringList sources;
    bool download = true;
    QString salt;
    QString pinHash;

    // The user has a PIN.
    [[nodiscard]] bool isProtected() const { return !salt.isEmpty() && !pinHash.isEmpty(); }
    [[nodiscard]] bool allows(const QString &source) const { return admin || sources.contains(source); }

    // Reads one stored profile object strictly: a broken rule raises FormatError "用户配置无效"; a value of the
    // wrong JSON kind for the object, "id", "name" or "sources" raises the plain format error.
    [[nodiscard]] static LocalProfile fromJson(const Json &object);
    [[nodiscard]] Json toJson() const;

    // The administrator used while no user list is stored.
    [[nodiscard]] static LocalProfile administrator();
    // The only user of a store that waits for recovery.
    [[nodiscard]] static LocalProfile placeholder();

    friend bool operator==(const LocalProfile &, const LocalProfile &) = default;
};
