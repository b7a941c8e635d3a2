/*
 * Holds every value the record owns in memory as an ordered table and moves it to and from one
 * JSON text kept under a single preferences key. Reading turns a copy of the preferences cache
 * into a table through decode, which throws before any member is assigned. Writing goes through
 * commit, which checks and encodes the complete table, writes it, and replaces the table in memory
 * once the write is confirmed. An unconfirmed write goes to rollback, and the error thrown tells
 * whether the old record was recovered. m_values and m_record have to change together, because
 * isCurrent judges the values by comparing the record alone.
 */
#include "store/local_snapshot.h"

#include "core/json.h"
#include "store/local_profiles.h"
#include "store/store_keys.h"

#include <QtConcurrent>

#include <QCoroFuture>

namespace {

QString fieldInvalid()
{
    return QStringLiteral("本地配置字段无效");
}

QString snapshotInvalid()
{
    return QStringLiteral("本地配置快照无效");
}

// These are bare names. isBoolKey compares them with the part after a key's last full stop, so one
// entry covers both the bare key and its copy under every profile.
const QStringList &boolNames()
{
    static const QStringList names{
        store_keys::kHideVip,
        store_keys::kAutoExport,
        store_keys::kExportPosters,
        store_keys::kSourceGateEnabled,
        store_keys::kSourceGateOff,
        store_keys::kForceLogin,
    };
    return names;
}

bool isIdCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
}

// Integers, doubles and lists fail for every key, since an owned key holds either a bool or a
// text.
bool hasKeyType(const QString &key, const PreferenceValue &value)
{
    return LocalSnapshot::isBoolKey(key) ? value.isBool() : value.isText();
}

// Keeps the stored value whatever its type, so that a record that is not a text can still be
// compared.
std::optional<PreferenceValue> recordOf(const PreferenceMap &cache)
{
    const auto stored = cache.constFind(LocalSnapshot::kKey);
    if (stored == cache.constEnd())
        return std::nullopt;
    return *stored;
}

// One foreign key or one value of the wrong type rejects the whole reading; nothing is dropped
// quietly.
void validate(const SnapshotValues &values)
{
    for (const auto &entry : values) {
        if (!LocalSnapshot::owns(entry.key) || !hasKeyType(entry.key, entry.value))
            throw FormatError(fieldInvalid());
    }
}

} // namespace

SnapshotRecoveryRequired::SnapshotRecoveryRequired()
    : Failure(QStringLiteral("无法确认本地配置保存结果，已锁定访问；请重新读取配置或恢复备份"))
{
}

// The pointer leads into m_entries, so it must not be kept across an insert or a remove. Callers
// that need the value longer take the copy from value().
const PreferenceValue *SnapshotValues::find(const QString &key) const
{
    const auto it = m_index.constFind(key);
    return it == m_index.constEnd() ? nullptr : &m_entries[*it].value;
}

std::optional<PreferenceValue> SnapshotValues::value(const QString &key) const
{
    const PreferenceValue *found = find(key);
    if (found == nullptr)
        return std::nullopt;
    return *found;
}

QStringList SnapshotValues::keys() const
{
    QStringList keys;
    keys.reserve(m_entries.size());
    for (const auto &entry : m_entries)
        keys.append(entry.key);
    return keys;
}

void SnapshotValues::insert(const QString &key, PreferenceValue value)
{
    const auto it = m_index.constFind(key);
    if (it != m_index.constEnd()) {
        // The entry keeps its position, and with it the order of the encoded text. Equality
        // depends on that order too, as it compares the entry lists.
        m_entries[*it].value = std::move(value);
        return;
    }
    // The size before the append is the position the new entry will get: with three entries
    // stored, the fourth is indexed as 3. Swapping these two lines would put the index off by one.
    m_index.insert(key, m_entries.size());
    m_entries.append(Entry{key, std::move(value)});
}

bool SnapshotValues::remove(const QString &key)
{
    const auto it = m_index.constFind(key);
    if (it == m_index.constEnd())
        return false;
    // The position is copied out because erasing from the hash invalidates the iterator, while the
    // loop below still needs the number.
    const qsizetype at = *it;
    m_entries.removeAt(at);
    m_index.erase(it);
    // Entries behind the removed one have moved up by one. Removing position 1 of four turns 2 and
    // 3 into 1 and 2 and leaves 0 alone. Each removal therefore walks the whole index.
    for (auto index = m_index.begin(); index != m_index.end(); ++index) {
        if (*index > at)
            --*index;
    }
    return true;
}

LocalSnapshot::LocalSnapshot(std::shared_ptr<Preferences> preferences) : m_preferences(std::move(preferences)) {}

const QStringList &LocalSnapshot::globalKeys()
{
    static const QStringList keys{
        store_keys::kProfiles,
        store_keys::kActiveProfile,
        store_keys::kDisplayMode,
        store_keys::kThemeMode,
        store_keys::kAutoExport,
        store_keys::kExportPosters,
        store_keys::kSourceGateEnabled,
        store_keys::kSourceGateOff,
        store_keys::kSourceGateSalt,
        store_keys::kSourceGateHash,
        store_keys::kForceLogin,
    };
    return keys;
}

const QStringList &LocalSnapshot::profileKeys()
{
    static const QStringList keys{
        store_keys::kHistory,
        store_keys::kFavorites,
        store_keys::kFollowStates,
        store_keys::kSeriesCandidates,
        store_keys::kMediaHistory,
        store_keys::kSource,
        store_keys::kHideVip,
        store_keys::kPlayback,
        store_keys::kDownloadPreferences,
        store_keys::kCatalogView,
        store_keys::kRecentSearches,
        store_keys::kLanRecords,
        store_keys::kLanSettings,
        store_keys::kLanReceipts,
    };
    return keys;
}

bool LocalSnapshot::owns(QStringView key)
{
    if (globalKeys().contains(key) || profileKeys().contains(key))
        return true;
    if (!key.startsWith(store_keys::kProfilePrefix))
        return false;
    const QStringView rest = key.sliced(store_keys::kProfilePrefix.size());
    // A profile id has no full stop, so the first one after the prefix ends it.
    const qsizetype dot = rest.indexOf(u'.');
    // A missing full stop gives -1 and an empty id gives 0, so one test refuses both. An id of
    // exactly kMaxProfileIdLength characters still passes.
    if (dot < 1 || dot > kMaxProfileIdLength)
        return false;
    for (const QChar c : rest.first(dot)) {
        if (!isIdCharacter(c))
            return false;
    }
    // The remainder must match a per-profile name in full, so a key found only in globalKeys is
    // not owned when it is written under a profile.
    return profileKeys().contains(rest.sliced(dot + 1));
}

// Looks at the name alone and does not ask whether the key is owned; validate and commit check
// owns first.
bool LocalSnapshot::isBoolKey(QStringView key)
{
    const qsizetype dot = key.lastIndexOf(u'.');
    return boolNames().contains(dot < 0 ? key : key.sliced(dot + 1));
}

void LocalSnapshot::reloadValues()
{
    if (const auto failure = m_preferences->readFailure())
        throw FormatError(*failure);
    const PreferenceMap cache = m_preferences->values();
    // decode runs before either member is assigned, and both come from the same cache copy, so the
    // values and the remembered record describe the same moment.
    m_values = decode(cache);
    m_record = recordOf(cache);
}

// The cache must be the one the values were decoded from. With a later copy, isCurrent would vouch
// for values that never came from that record.
void LocalSnapshot::adoptValues(SnapshotValues values, const PreferenceMap &cache)
{
    m_values = std::move(values);
    m_record = recordOf(cache);
}

bool LocalSnapshot::isCurrent() const
{
    const std::optional<PreferenceValue> stored = m_preferences->value(kKey);
    // No record on either side counts as current, as on a new installation before its first
    // commit. A record on just one side means it was added or removed since.
    if (!stored || !m_record)
        return !stored && !m_record;
    // Usually the cache still shares the very text read or written: no need to compare megabytes.
    if (stored->isText() && m_record->isText() && stored->utf8().constData() == m_record->utf8().constData())
        return true;
    return *stored == *m_record;
}

SnapshotValues LocalSnapshot::decode(const PreferenceMap &cache)
{
    SnapshotValues values;
    const auto stored = cache.constFind(kKey);
    if (stored == cache.constEnd()) {
        // A new installation, or the layout of older versions with one preferences key per value.
        for (auto it = cache.constBegin(); it != cache.constEnd(); ++it) {
            // Keys of other owners are passed over here, whereas inside a record an unknown key
            // makes validate throw.
            if (owns(it.key()))
                values.insert(it.key(), *it);
        }
        validate(values);
        return values;
    }
    if (!stored->isText())
        throw FormatError(snapshotInvalid());
    // The parser gets a view of these bytes, so the array has to outlive the call.
    const QByteArray text = stored->utf8();
    const Json record = json::parse(std::string_view(text.constData(), size_t(text.size())), {});
    const Json *version = json::find(record, "version");
    const Json *recordValues = json::find(record, "values");
    // The user list is required inside a record, though the layout with separate keys may lack it.
    // Whoever commits must therefore supply it, or the next reading fails.
    if (version == nullptr || !version->is_number() || *version != 1 || recordValues == nullptr
        || !recordValues->is_object() || !recordValues->contains(json::toStd(store_keys::kProfiles)))
        throw FormatError(snapshotInvalid());
    for (auto it = recordValues->begin(); it != recordValues->end(); ++it) {
        const Json &value = it.value();
        const QString key = json::toQString(it.key());
        if (value.is_string()) {
            const auto &utf8 = value.get_ref<const std::string &>();
            values.insert(key, PreferenceValue::fromUtf8(QByteArray(utf8.data(), qsizetype(utf8.size()))));
        } else if (value.is_boolean()) {
            values.insertBool(key, value.get<bool>());
        } else {
            // Numbers, nulls, arrays and nested objects refuse the record as a whole.
            throw FormatError(fieldInvalid());
        }
    }
    validate(values);
    return values;
}

// A missing key and a value of another type both give nullopt, here and in the two getters below.
std::optional<QString> LocalSnapshot::getString(const QString &key) const
{
    const PreferenceValue *value = m_values.find(key);
    if (value == nullptr || !value->isText())
        return std::nullopt;
    return value->text();
}

std::optional<QByteArray> LocalSnapshot::getUtf8(const QString &key) const
{
    const PreferenceValue *value = m_values.find(key);
    if (value == nullptr || !value->isText())
        return std::nullopt;
    return value->utf8();
}

std::optional<bool> LocalSnapshot::getBool(const QString &key) const
{
    const PreferenceValue *value = m_values.find(key);
    if (value == nullptr || !value->isBool())
        return std::nullopt;
    return value->boolValue();
}

QByteArray LocalSnapshot::encode(const SnapshotValues &values)
{
    // The fixed text takes 23 bytes before the entries and 2 after them, which fits in these 32.
    // The sum is just a reservation: appending grows the array if it falls short.
    qsizetype size = 32;
    for (const auto &entry : values)
        size += jsonTextSize(entry.key.toUtf8()) + (entry.value.isBool() ? 6 : jsonTextSize(entry.value.utf8()));
    QByteArray out;
    out.reserve(size);
    out += "{\"version\":1,\"values\":{";
    bool first = true;
    for (const auto &entry : values) {
        if (!first)
            out += ',';
        first = false;
        appendJsonText(out, entry.key.toUtf8());
        out += ':';
        if (entry.value.isBool())
            out += entry.value.boolValue() ? "true" : "false";
        else
            appendJsonText(out, entry.value.utf8());
    }
    out += "}}";
    return out;
}

QCoro::Task<> LocalSnapshot::commit(SnapshotValues values)
{
    // A value of the wrong type would be written and then refuse every later read, so it is refused here too.
    for (const auto &entry : values) {
        if (!owns(entry.key) || !hasKeyType(entry.key, entry.value))
            throw StateError(QStringLiteral("无效的本地配置字段"));
    }
    const QByteArray text = co_await QtConcurrent::run(&LocalSnapshot::encode, values);
    // The limit is 16777216 bytes, and a text of exactly that size passes. The check comes before
    // the write, so an oversized record leaves both storage and memory as they were.
    if (text.size() > kMaxBytes)
        throw StateError(QStringLiteral("本地记录超过保存上限，请先导出备份并清理记录"));

    // Asked of the preferences, not taken from m_record, since another user of the same
    // preferences may have written in the meantime. Rollback has to bring back what the write
    // replaced.
    const std::optional<PreferenceValue> remembered = m_preferences->value(kKey);
    bool written = false;
    try {
        written = co_await m_preferences->write(kKey, PreferenceValue::fromUtf8(text));
    } catch (...) {
        // An exception counts the same as a false result. The handler can do no more than set the
        // flag, because co_await is not allowed inside a catch block.
        written = false;
    }
    if (written) {
        m_values = std::move(values);
        m_record = PreferenceValue::fromUtf8(text);
        co_return;
    }

    bool restored = false;
    try {
        restored = co_await rollback(remembered);
    } catch (...) {
        restored = false;
    }
    // StateError means the earlier record was confirmed to be in place again. This type means that
    // its state is unknown, and LocalStore::commit blocks the store on it.
    if (!restored)
        throw SnapshotRecoveryRequired();
    throw StateError(QStringLiteral("未能保存，原有记录已保留；请检查存储空间和权限后重试"));
}

QCoro::Task<bool> LocalSnapshot::rollback(std::optional<PreferenceValue> remembered)
{
    // A failed write may still have left something in storage or in the cache: look again before trusting it.
    co_await m_preferences->reload();
    // Two absent values are equal as well, so a first write that left nothing behind needs no
    // undoing.
    if (m_preferences->value(kKey) == remembered)
        co_return true;

    bool written = false;
    if (!remembered) {
        // There was no record before the write, so undoing it means removing the key.
        written = co_await m_preferences->remove(kKey);
    } else {
        // Put the old value back with the writer of its own type.
        switch (remembered->type()) {
        case PreferenceValue::Type::Text:
            written = co_await m_preferences->write(kKey, *remembered);
            break;
        case PreferenceValue::Type::Bool:
            written = co_await m_preferences->setBool(kKey, remembered->boolValue());
            break;
        case PreferenceValue::Type::Integer:
            written = co_await m_preferences->setInteger(kKey, remembered->integerValue());
            break;
        case PreferenceValue::Type::Double:
            written = co_await m_preferences->setDouble(kKey, remembered->doubleValue());
            break;
        case PreferenceValue::Type::TextList:
            written = co_await m_preferences->setStringList(kKey, remembered->textList());
            break;
        }
    }
    if (!written)
        co_return false;
    // The writer's own success is not enough: the value is read again and compared before the old
    // record counts as restored. An exception here reaches commit, which treats it as not
    // restored.
    co_await m_preferences->reload();
    co_return m_preferences->value(kKey) == remembered;
}
