#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The administrator's id: the one user who always exists.
inline const QString kAdministratorId = QStringLiteral("default");
inline constexpr qsizetype kMaxProfiles = 20;
// Counted in UTF-16 units, after trimming.
inline constexpr qsizetype kMaxProfileName = 40;
// A profile id: 1 to this many letters, digits, "_" and "-".
inline constexpr qsizetype kMaxProfileIdLength = 64;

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

// The stored user list, strictly: a list that breaks a rule (no or two administrators, a repeated id, more than 20
// users, an administrator without PIN beside other users) fails with the format error "用户配置无效".
[[nodiscard]] QList<LocalProfile> readProfiles(const Json &list);
[[nodiscard]] QByteArray encodeProfiles(const QList<LocalProfile> &profiles);
