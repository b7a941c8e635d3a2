/*
 * Short builders for LAN sync test data, plus helpers to alter one JSON member and to catch a
 * Failure's message. Tests name a replica by one character, which replica() widens to a full
 * identifier; version() and candidate() build on that. The JSON builders have fixed defaults, so a
 * test spells out just the values it is about.
 */
#pragma once

#include "core/failures.h"
#include "data/lan/lan_sync_models.h"
#include "support/drama_builder.h"

#include <QTest>

#include <functional>

namespace lantest {

inline QString replica(char digit)
{
    // '1' gives thirty-two 1s.
    return QString(32, QLatin1Char(digit));
}

inline LanJson read(const QByteArray &text)
{
    return LanJson::parse(text, QStringLiteral("测试数据无效"));
}

// {{'1', 3}, {'2', 1}} becomes counter 3 for replica 1 and counter 1 for replica 2, handed over in
// the order written.
inline LanVersion version(std::initializer_list<std::pair<char, qint64>> counters)
{
    QList<LanVersion::Entry> entries;
    for (const auto &[digit, counter] : counters)
        entries.emplace_back(replica(digit), counter);
    return LanVersion(entries);
}

inline LanValue candidate(std::initializer_list<std::pair<char, qint64>> counters, LanJson value)
{
    return LanValue(version(counters), std::move(value));
}

// Turns a cell into text, so that two cells can be compared as strings and a mismatch can be read
// in the test output.
inline QString canonical(const LanCell &cell)
{
    return QString::fromStdString(lanJSON(cell.toJson()));
}

inline LanJson status(const char *name, bool manual = false)
{
    return LanJson(LanJson::Object{{QStringLiteral("status"), LanJson(name)}, {QStringLiteral("manual"), LanJson(manual)}});
}

inline LanJson progress(qint64 episode, LanJson position = LanJson(12.5), const char *updatedAt = "2024-05-06T07:08:09.010Z")
{
    return LanJson(LanJson::Object{{QStringLiteral("episode"), LanJson(episode)},
                                   {QStringLiteral("position"), std::move(position)},
                                   {QStringLiteral("duration"), LanJson(60.0)},
                                   {QStringLiteral("updatedAt"), LanJson(updatedAt)}});
}

inline Drama drama(const QString &sourceId, const QString &title = QStringLiteral("重生之我在短剧"), qint64 episodes = 10)
{
    Drama drama = makeDrama(QStringLiteral("hongguo:") + sourceId, title);
    drama.episodes = episodes;
    return drama;
}

// The same object with one member replaced, or removed when `value` is empty; `path` walks nested objects.
inline LanJson withPath(const LanJson &base, QStringList path, const std::optional<LanJson> &value)
{
    // A copy of the members, so `base` stays as it was. `path` must hold at least one key.
    LanJson::Object members = base.object();
    const QString key = path.takeFirst();
    auto found = std::find_if(members.begin(), members.end(), [&](const LanJson::Member &m) { return m.first == key; });
    if (!path.isEmpty()) {
        // Each key before the last must name a member that exists; intermediate objects are not
        // created. With path {"a", "b"}, this call replaces b inside a copy of a.
        found->second = withPath(found->second, path, value);
    } else if (!value) {
        // Removing a member that is not there changes nothing.
        if (found != members.end())
            members.erase(found);
    } else if (found != members.end()) {
        // A replaced member keeps its place, while a new one goes to the end.
        found->second = *value;
    } else {
        members.emplace_back(key, *value);
    }
    return LanJson(std::move(members));
}

// Runs `action` and returns the message of the Failure it raised, or "" when it raised none.
inline QString failureOf(const std::function<void()> &action)
{
    try {
        // Only Failure is caught; another exception passes through to the test.
        action();
    } catch (const Failure &failure) {
        return failure.message();
    }
    return {};
}

} // namespace lantest
