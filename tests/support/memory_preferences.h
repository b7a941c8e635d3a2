#pragma once

#include "core/completion.h"
#include "core/failures.h"
#include "core/json.h"
#include "store/local_profiles.h"
#include "store/local_snapshot.h"
#include "store/preferences_file.h"

#include <QList>

#include <memory>

#include <optional>

// A preferences store in memory that can be told to fail. `disk` is what storage holds; `cache` is what the
// store serves, and like a platform cache it may run ahead of storage after a failed write until `reload`.
class MemoryPreferences final : public Preferences
{
public:
    enum class Fault {
        // Reports failure; nothing changes.
        Fail,
        // Reports failure after storage received half of the new value (the cache holds all of it).
        FailPartial,
        // Throws instead of reporting.
        Throw,
        // Reports success but stores nothing.
        Lie,
    };

    PreferenceMap disk;
    PreferenceMap cache;
    std::optional<QString> failure;
    // Applied to the next writes and removals, one each, in order.
    QList<Fault> faults;
    bool reloadThrows = false;
    // When set, writes wait for it before they land; reloads wait for `holdReload`.
    std::optional<Completion<void>> hold;
    std::optional<Completion<void>> holdReload;
    int writes = 0;
    int reloads = 0;

    MemoryPreferences() = default;
    explicit MemoryPreferences(PreferenceMap initial) : disk(initial), cache(std::move(initial)) {}

    [[nodiscard]] std::optional<QString> readFailure() const override { return failure; }
    [[nodiscard]] PreferenceMap values() const override { return failure ? PreferenceMap() : cache; }

    QCoro::Task<bool> write(QString key, PreferenceValue value) override { return change(key, value); }
    QCoro::Task<bool> remove(QString key) override { return change(key, std::nullopt); }

    QCoro::Task<bool> reload() override
    {
        ++reloads;
        if (holdReload)
            co_await *holdReload;
        if (reloadThrows)
            throw FormatError(QStringLiteral("reload failed"));
        cache = disk;
        co_return true;
    }

    // Another instance writing to the same storage.
    void writeElsewhere(const QString &key, const PreferenceValue &value) { disk.insert(key, value); }

    [[nodiscard]] std::optional<PreferenceValue> stored(const QString &key) const
    {
        const auto it = disk.constFind(key);
        return it == disk.constEnd() ? std::nullopt : std::optional<PreferenceValue>(*it);
    }

private:
    QCoro::Task<bool> change(QString key, std::optional<PreferenceValue> value)
    {
        ++writes;
        if (hold)
            co_await *hold;
        const std::optional<Fault> fault = faults.isEmpty() ? std::nullopt : std::optional(faults.takeFirst());
        if (!fault) {
            apply(disk, key, value);
            cache = disk;
            co_return true;
        }
        switch (*fault) {
        case Fault::Fail:
            co_return false;
        case Fault::FailPartial: {
            const QByteArray whole = value ? value->utf8() : QByteArray();
            apply(disk, key, PreferenceValue::fromUtf8(whole.left(whole.size() / 2)));
            apply(cache, key, value);
            co_return false;
        }
        case Fault::Throw:
            throw StateError(QStringLiteral("disk gone"));
        case Fault::Lie:
            co_return true;
        }
        co_return false;
    }

    static void apply(PreferenceMap &map, const QString &key, const std::optional<PreferenceValue> &value)
    {
        if (value)
            map.insert(key, *value);
        else
            map.remove(key);
    }
};

namespace test {

// A stored record holding `values` (a JSON object of texts and bools).
inline PreferenceValue record(const Json &values)
{
    Json root = Json::object();
    root["version"] = 1;
    root["values"] = values;
    return PreferenceValue::fromUtf8(QByteArray::fromStdString(json::dump(root)));
}

// A profile with source "hongguo"; "default" is the administrator. A PIN here has a fixed salt and a hash that no
// PIN gives, so such a user stays locked.
inline Json profileJson(const QString &id, const QString &name, bool pin)
{
    LocalProfile profile;
    profile.id = id;
    profile.name = name;
    profile.admin = id == QStringLiteral("default");
    profile.sources = {QStringLiteral("hongguo")};
    if (pin) {
        profile.salt = QStringLiteral("0123456789abcdef0123456789abcdef");
        profile.pinHash = QString(64, u'a');
    }
    return profile.toJson();
}

// An administrator with a PIN and a second user "kid" without one.
inline std::string twoUsers()
{
    Json list = Json::array();
    list.push_back(profileJson(QStringLiteral("default"), QStringLiteral("管理员"), true));
    list.push_back(profileJson(QStringLiteral("kid"), QStringLiteral("孩子"), false));
    return json::dump(list);
}

// Preferences holding a record of `values`.
inline std::shared_ptr<MemoryPreferences> storedRecord(const Json &values)
{
    PreferenceMap map;
    map.insert(LocalSnapshot::kKey, record(values));
    return std::make_shared<MemoryPreferences>(map);
}

// A record of the administrator alone, without PIN, holding `values` besides.
inline std::shared_ptr<MemoryPreferences> administratorRecord(Json values)
{
    Json list = Json::array();
    list.push_back(profileJson(QStringLiteral("default"), QStringLiteral("管理员"), false));
    values["profiles"] = json::dump(list);
    return storedRecord(values);
}

// A start-up opener's task for preferences that are open already.
inline QCoro::Task<std::shared_ptr<Preferences>> alreadyOpen(std::shared_ptr<Preferences> preferences)
{
    co_return preferences;
}

// The values of the stored record, as JSON.
inline Json storedValues(const MemoryPreferences &preferences)
{
    const auto stored = preferences.stored(LocalSnapshot::kKey);
    if (!stored)
        return Json();
    return json::parse(stored->utf8().toStdString(), {})["values"];
}

} // namespace test
