/*
 * Builds per-user storage keys: profile "7" and name "history" give "profile.7.history".
 */
#include "store/store_keys.h"

#include "store/local_profiles.h"

QString profileKey(const QString &name, const QString &profileId)
{
    if (profileId == kAdministratorId)
        return name;
    return store_keys::kProfilePrefix + profileId + u'.' + name;
}
