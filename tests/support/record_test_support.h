#pragma once

// Readable failure output and a few shorthands for the record tests.

#include "core/date_time.h"
#include "core/drama.h"
#include "core/failures.h"

#include <QTest>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

inline Json j(const char *text)
{
    return Json::parse(text);
}

// A drama with every field set, as the record tests compare against.
inline const Drama kBase{.id = QStringLiteral("d1"), .source = QStringLiteral("hongguo"), .sourceId = QStringLiteral("s1"),
                         .title = QStringLiteral("逆袭"), .description = QStringLiteral("简介"),
                         .cover = QStringLiteral("c.jpg"), .episodes = 80, .category = QStringLiteral("古装"),
                         .vip = Drama::Vip::Yes, .heat = QStringLiteral("12万"), .views = QStringLiteral("300"),
                         .onlineDate = QStringLiteral("2024-01-02"), .tags = QStringList{QStringLiteral("甜宠")},
                         .releaseStatus = QStringLiteral("finished")};

// The member names of a JSON object, in order.
inline std::vector<std::string> keysOf(const Json &object)
{
    std::vector<std::string> keys;
    for (const auto &[key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// What a reader gives, or nothing when it fails with a format error.
template<typename Read>
auto outcome(Read read) -> std::optional<decltype(read())>
{
    try {
        return read();
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

inline char *toString(const Drama &drama)
{
    return qstrdup(json::dump(drama.toJson()).c_str());
}

inline char *toString(const DateTime &time)
{
    return qstrdup(time.toIsoString().c_str());
}

// Local times in these tests are China Standard Time (UTC+8, no daylight saving), so that local and UTC differ.
inline void useChinaTime()
{
    qputenv("TZ", "Asia/Shanghai");
    tzset();
}

#define RECORD_TEST_MAIN(TestClass)          \
    int main(int argc, char *argv[])         \
    {                                        \
        useChinaTime();                      \
        QCoreApplication app(argc, argv);    \
        TestClass test;                      \
        return QTest::qExec(&test, argc, argv); \
    }
