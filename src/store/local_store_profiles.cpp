/*
 * Handles who uses the store: switching, locking, creating, editing and deleting users, and
 * deciding which sources and downloads the active one may use. Switches, saves and deletions run
 * as queued steps that check their conditions, write the record and then change the members the
 * getters read, so a write that throws leaves those members as they were. Locking skips the queue
 * and takes effect at once, which is why a save checks for the administrator again after hashing.
 * A switch or a lock also raises the profile epoch, which sets work begun earlier apart from the
 * new session.
 */
#include "store/local_store.h"

#include "core/clock.h"
#include "core/failures.h"
#include "core/random_id.h"
#include "core/source_site.h"
#include "store/profile_pin.h"

#include <QtConcurrent>

#include <QCoroFuture>

// Store operations on users

namespace {

bool hasProfile(const QList<LocalProfile> &profiles, const QString &id)
{
    return std::any_of(profiles.cbegin(), profiles.cend(), [&](const LocalProfile &profile) { return profile.id == id; });
}

// Being a coroutine, it delivers the error through the returned task instead of throwing it inside
// the queued lambda that calls it. The unreachable co_return is what makes it one.
QCoro::Task<> refused(QString message)
{
    throw StateError(message);
    co_return;
}

} // namespace

// A blocked store asks for a login whatever is stored. Without a stored choice the answer follows
// the administrator's PIN: true when one is set, false otherwise.
bool LocalStore::forceLogin() const
{
    if (blocked())
        return true;
    if (const auto stored = boolValue(store_keys::kForceLogin))
        return *stored;
    for (const LocalProfile &profile : m_profiles) {
        if (profile.admin)
            return profile.isProtected();
    }
    return false;
}

bool LocalStore::allowsSource(const QString &source) const
{
    if (m_locked || blocked())
        return false;
    // The user's own list is not enough: with the gate shut, a user allowed one primary and one
    // other source gets the primary one alone.
    return SourceSite::isAvailable(source) && profile().allows(source)
           && (m_sourcesUnlocked || SourceSite::isPrimary(source));
}

bool LocalStore::canDownload() const
{
    if (m_locked || blocked())
        return false;
    const LocalProfile active = profile();
    return active.admin || active.download;
}

void LocalStore::loadSourceGate()
{
    // An enabled gate with a 32-digit salt and a 64-digit hash shuts the other sources even when
    // the stored off flag is true. With a 63-digit hash the off flag alone decides.
    const bool enabled = boolValue(store_keys::kSourceGateEnabled).value_or(false);
    const bool off = boolValue(store_keys::kSourceGateOff).value_or(false);
    const QString salt = textValue(store_keys::kSourceGateSalt).value_or(QString());
    const QString hash = textValue(store_keys::kSourceGateHash).value_or(QString());
    // Only the form of the salted hash is checked; no value is built into the application.
    m_sourcesUnlocked = (enabled && isLowerHex(salt, 32) && isLowerHex(hash, 64)) ? false : off;
}

QList<SourceSite> LocalStore::sources() const
{
    QList<SourceSite> result;
    if (m_locked || blocked())
        return result;
    for (const SourceSite &site : SourceSite::visibleValues(m_sourcesUnlocked)) {
        if (allowsSource(site.id))
            result.append(site);
    }
    return result;
}

QCoro::Task<> LocalStore::setForceLogin(bool value)
{
    return setting(store_keys::kForceLogin, PreferenceValue::fromBool(value), true);
}

QCoro::Task<> LocalStore::checkPin(LocalProfile profile, QString pin)
{
    // Checked before hashing, so a try during the wait costs no hash and does not count as a
    // failure. Counter and deadline belong to the store, so the wait holds for every target user,
    // even one without a PIN.
    if (Clock::instance().now() < m_pinLockedUntil)
        throw StateError(QStringLiteral("密码输入过于频繁，请稍后再试"));
    bool right = true;
    if (profile.isProtected()) {
        const PinHasher hasher = m_pinHasher ? m_pinHasher : PinHasher(&hashProfilePin);
        const QString hash = co_await hasher(pin, profile.salt);
        right = constantTimeEquals(hash, profile.pinHash);
    }
    if (right) {
        m_pinFailures = 0;
        co_return;
    }
    ++m_pinFailures;
    // The third failure in a row sets a wait of 6 seconds, the fourth 8, and from the fifteenth on
    // it stays at 30.
    if (m_pinFailures >= 3)
        m_pinLockedUntil = Clock::instance().now().addSecs(std::min(2 * m_pinFailures, 30));
    throw StateError(QStringLiteral("密码不正确"));
}

QCoro::Task<> LocalStore::switchProfile(QString id, QString pin)
{
    return queue([this, id = std::move(id), pin = std::move(pin)] { return switchStep(id, pin); });
}

QCoro::Task<> LocalStore::switchStep(QString id, QString pin)
{
    if (blocked())
        throw StateError(QStringLiteral("本地用户配置损坏，请先恢复"));
    const auto found = std::find_if(m_profiles.cbegin(), m_profiles.cend(),
                                    [&](const LocalProfile &profile) { return profile.id == id; });
    if (found == m_profiles.cend())
        throw StateError(QStringLiteral("用户不存在"));
    // Copied, so that nothing below depends on an iterator into the list across the waits.
    const LocalProfile target = *found;
    co_await checkPin(target, pin);
    SnapshotValues values;
    values.insertText(store_keys::kActiveProfile, id);
    CommitOptions options;
    // Only the active user's id is written, so there is no library change to track.
    options.trackSync = false;
    co_await commit(std::move(values), options);
    // A follow list that fills the record takes a tenth of a second to read.
    StoreLibrary library = co_await QtConcurrent::run(&readLibrary, m_snapshot->values(), id);
    // No wait lies between these assignments, so code on the UI loop cannot see one user's id with
    // another's library.
    m_activeProfile = id;
    m_locked = false;
    takeLibrary(std::move(library));
    ++m_profileEpoch;
    notify(kEverything);
}

// Nothing is written and the active user stays the same, so switching to that user again with the
// PIN unlocks. A user without a PIN is not locked.
void LocalStore::lock()
{
    if (!profile().isProtected())
        return;
    m_locked = true;
    ++m_profileEpoch;
    notify(kEverything);
}

QCoro::Task<> LocalStore::saveProfile(std::optional<QString> id, QString name, std::optional<QString> pin,
                                      QStringList sources, bool download)
{
    // A user deleted after this save was asked for stays deleted: the save does not make them anew.
    const bool existed = id && hasProfile(m_profiles, *id);
    return queue([this, id = std::move(id), name = std::move(name), pin = std::move(pin),
                   sources = std::move(sources), download, existed] {
        // Only an id that vanished while the save was queued is refused. One already unknown at
        // the call goes on and creates a user.
        if (existed && !hasProfile(m_profiles, *id))
            return refused(QStringLiteral("用户不存在"));
        return saveStep(id, name, pin, sources, download);
    });
}

QCoro::Task<> LocalStore::saveStep(std::optional<QString> id, QString name, std::optional<QString> pin,
                                   QStringList sources, bool download)
{
    requireAdmin();
    std::optional<LocalProfile> existing;
    for (const LocalProfile &profile : m_profiles) {
        if (id && profile.id == *id)
            existing = profile;
    }
    // An unknown id is not adopted: the new user gets a random one.
    const QString profileId = existing ? existing->id : randomHexId();
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > kMaxProfileName)
        throw StateError(QStringLiteral("用户名需要 1 至 40 个字符"));
    for (const QString &source : sources) {
        if (!SourceSite::isKnown(source))
            throw StateError(QStringLiteral("站源无效"));
    }
    const LocalProfile administrator = [this] {
        for (const LocalProfile &profile : m_profiles) {
            if (profile.admin)
                return profile;
        }
        return LocalProfile::administrator();
    }();
    // The administrator may be saved without a PIN, which is how the first one gets set.
    if (profileId != kAdministratorId && !administrator.isProtected())
        throw StateError(QStringLiteral("请先为管理员设置密码，再创建或修改其他用户"));
    if (!existing && m_profiles.size() >= kMaxProfiles)
        throw StateError(QStringLiteral("最多支持 20 个本地用户"));

    // With no PIN given both values pass through unchanged, so a rename keeps the old PIN.
    QString salt = existing ? existing->salt : QString();
    QString pinHash = existing ? existing->pinHash : QString();
    if (pin) {
        if (pin->isEmpty()) {
            // Counterpart of the check above: the administrator's PIN cannot go while other users
            // depend on it.
            if (profileId == kAdministratorId && m_profiles.size() > 1)
                throw StateError(QStringLiteral("存在其他用户时不能取消管理员密码"));
            salt.clear();
            pinHash.clear();
        } else if (pin->size() >= 6 && pin->size() <= 128) {
            // A fresh salt for each new PIN makes equal PINs of two users hash differently.
            salt = randomHexId();
            const PinHasher hasher = m_pinHasher ? m_pinHasher : PinHasher(&hashProfilePin);
            pinHash = co_await hasher(*pin, salt);
        } else {
            throw StateError(QStringLiteral("密码需要 6 至 128 个字符"));
        }
    }
    // The hash may have taken a while.
    requireAdmin();

    LocalProfile saved;
    saved.id = profileId;
    saved.name = trimmed;
    saved.admin = profileId == kAdministratorId;
    saved.sources.clear();
    for (const QString &source : sources) {
        if (!saved.sources.contains(source))
            saved.sources.append(source);
    }
    saved.download = download;
    saved.salt = salt;
    saved.pinHash = pinHash;

    QList<LocalProfile> updated;
    for (const LocalProfile &profile : m_profiles) {
        if (profile.id != profileId)
            updated.append(profile);
    }
    updated.append(saved);
    // The administrator comes first, then names by plain QString order, so "Zed" precedes "anna".
    // Among equal names the user just saved comes last.
    std::stable_sort(updated.begin(), updated.end(), [](const LocalProfile &a, const LocalProfile &b) {
        if (a.admin != b.admin)
            return a.admin;
        return a.name < b.name;
    });

    SnapshotValues values;
    values.insert(store_keys::kProfiles, PreferenceValue::fromUtf8(encodeProfiles(updated)));
    co_await commit(std::move(values));
    m_profiles = updated;
    notify(Change::Profiles);
}

QCoro::Task<> LocalStore::deleteProfile(QString id)
{
    return queue([this, id = std::move(id)] { return deleteStep(id); });
}

QCoro::Task<> LocalStore::deleteStep(QString id)
{
    requireAdmin();
    // The administrator's id also marks who is admin in a save, so this user must remain.
    if (id == kAdministratorId)
        throw StateError(QStringLiteral("不能删除管理员"));
    QList<LocalProfile> remaining;
    for (const LocalProfile &profile : m_profiles) {
        if (profile.id != id)
            remaining.append(profile);
    }
    CommitOptions options;
    // The user's own keys go in the same commit as the shortened list, so no values stay behind
    // for a user no longer listed.
    for (const QString &name : LocalSnapshot::profileKeys())
        options.remove.append(profileKey(name, id));
    SnapshotValues values;
    values.insert(store_keys::kProfiles, PreferenceValue::fromUtf8(encodeProfiles(remaining)));
    co_await commit(std::move(values), options);
    m_profiles = remaining;
    notify(Change::Profiles);
}
