/*
 * Converts the stored JSON user list to LocalProfile values and back, and builds two fixed
 * profiles. Reading has two layers: fromJson() checks one record on its own, then readProfiles()
 * checks what holds between records. The first broken rule throws, so a caller gets a complete
 * list or none. Writing goes through toJson() and makes no checks, so the rules are enforced on
 * the way in.
 */
#include "store/local_profiles.h"

#include "core/failures.h"
#include "core/source_site.h"
#include "store/profile_pin.h"

#include <QSet>

namespace {

QString profileInvalid()
{
    return QStringLiteral("用户配置无效");
}

// A JSON value of the wrong kind: the reader's own error, with no message of the application's.
[[noreturn]] void wrongKind()
{
    throw FormatError(json::defaultFormatMessage());
}

// Returns a reference into the given object, valid only while that object lives unchanged.
// wrongKind() never returns, so the member is a string once the check is passed.
const std::string &requiredString(const Json &object, std::string_view key)
{
    const Json *member = json::find(object, key);
    if (member == nullptr || !member->is_string())
        wrongKind();
    return member->get_ref<const std::string &>();
}

// A missing key reads as an empty string, which fromJson() takes as "no PIN"; a value that is not
// a string still fails.
QString optionalString(const Json &object, std::string_view key)
{
    const Json *member = json::find(object, key);
    if (member == nullptr)
        return {};
    if (!member->is_string())
        throw FormatError(profileInvalid());
    return json::toQString(member->get_ref<const std::string &>());
}

bool isProfileId(const QString &id)
{
    if (id.isEmpty() || id.size() > kMaxProfileIdLength)
        return false;
    // Compares plain ASCII ranges, so accented letters, other scripts and surrogate halves are
    // refused.
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-'))
            return false;
    }
    return true;
}

} // namespace

LocalProfile LocalProfile::fromJson(const Json &object)
{
    if (!object.is_object())
        wrongKind();
    LocalProfile profile;
    profile.id = json::toQString(requiredString(object, "id"));
    // Trimmed before the checks below, so a name of blanks counts as empty and outer blanks do not
    // use up the length limit.
    profile.name = json::toQString(requiredString(object, "name")).trimmed();

    const Json *sources = json::find(object, "sources");
    if (sources == nullptr || !sources->is_array())
        wrongKind();
    for (const Json &source : *sources) {
        if (!source.is_string())
            wrongKind();
        const QString id = json::toQString(source.get_ref<const std::string &>());
        if (!SourceSite::isKnown(id))
            throw FormatError(profileInvalid());
        // A repeated source is dropped without an error and the first position is kept: a, b, a
        // becomes a, b. An unknown source fails the whole profile.
        if (!profile.sources.contains(id))
            profile.sources.append(id);
    }

    const Json *admin = json::find(object, "admin");
    if (admin == nullptr || !admin->is_boolean())
        throw FormatError(profileInvalid());
    profile.admin = admin->get<bool>();
    // Without this key the member's default stays, so download is allowed.
    if (const Json *download = json::find(object, "download")) {
        if (!download->is_boolean())
            throw FormatError(profileInvalid());
        profile.download = download->get<bool>();
    }
    profile.salt = optionalString(object, "salt");
    profile.pinHash = optionalString(object, "pinHash");

    const bool saltValid = profile.salt.isEmpty() || isLowerHex(profile.salt, 32);
    const bool hashValid = profile.pinHash.isEmpty() || isLowerHex(profile.pinHash, 64);
    // The admin flag must agree with the id: "default" with admin false fails, and so does "u1"
    // with admin true. Salt and hash must be both empty or both filled, so half a PIN record is
    // never accepted.
    if (!isProfileId(profile.id) || profile.name.isEmpty() || profile.name.size() > kMaxProfileName
        || profile.admin != (profile.id == kAdministratorId) || !saltValid || !hashValid
        || profile.salt.isEmpty() != profile.pinHash.isEmpty())
        throw FormatError(profileInvalid());
    return profile;
}

Json LocalProfile::toJson() const
{
    Json sourceList = Json::array();
    for (const QString &source : sources)
        sourceList.push_back(json::toStd(source));
    Json object = Json::object();
    object["id"] = json::toStd(id);
    object["name"] = json::toStd(name);
    object["admin"] = admin;
    object["sources"] = std::move(sourceList);
    object["download"] = download;
    object["salt"] = json::toStd(salt);
    object["pinHash"] = json::toStd(pinHash);
    return object;
}

// Has no PIN, so readProfiles() accepts it only as the sole user; it needs one before another user
// is stored beside it.
LocalProfile LocalProfile::administrator()
{
    LocalProfile profile;
    profile.id = kAdministratorId;
    profile.name = QStringLiteral("管理员");
    profile.admin = true;
    profile.download = true;
    return profile;
}

// Carries the administrator's id without the admin flag, a pair that fromJson() refuses. With no
// sources either, allows() is false for any source.
LocalProfile LocalProfile::placeholder()
{
    LocalProfile profile;
    profile.id = kAdministratorId;
    profile.name = QStringLiteral("配置待恢复");
    profile.admin = false;
    profile.download = false;
    return profile;
}

QList<LocalProfile> readProfiles(const Json &list)
{
    if (!list.is_array())
        wrongKind();
    QList<LocalProfile> profiles;
    QSet<QString> ids;
    int administrators = 0;
    for (const Json &entry : list) {
        LocalProfile profile = LocalProfile::fromJson(entry);
        if (ids.contains(profile.id))
            throw FormatError(profileInvalid());
        ids.insert(profile.id);
        administrators += profile.admin ? 1 : 0;
        profiles.append(std::move(profile));
    }
    // The flag is tied to one id, so a second administrator already failed above as a repeated id;
    // the count here catches a list without one.
    if (profiles.isEmpty() || profiles.size() > kMaxProfiles || administrators != 1)
        throw FormatError(profileInvalid());
    // A lone administrator may go without a PIN, but with two or more users the administrator must
    // have one.
    if (profiles.size() > 1) {
        for (const LocalProfile &profile : profiles) {
            if (profile.admin && !profile.isProtected())
                throw FormatError(profileInvalid());
        }
    }
    return profiles;
}

QByteArray encodeProfiles(const QList<LocalProfile> &profiles)
{
    Json list = Json::array();
    for (const LocalProfile &profile : profiles)
        list.push_back(profile.toJson());
    return QByteArray::fromStdString(json::dump(list));
}
