#pragma once

// Readable failure output and a few shorthands for the record tests.

#include "core/date_time.h"
#include "core/drama.h"

#include <QTest>

#include <cstdlib>
#include <ctime>

inline Json j(const char *text)
{
    return Json::parse(text);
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
