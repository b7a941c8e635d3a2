#pragma once

#include "core/json.h"

#include <QString>

#include <vector>

// Test-side handle on the scripted core loaded beside the test executable.
class ScriptedCore
{
public:
    enum Kind { Text = 0, Null = 1, InvalidUtf8 = 2 };

    struct Stats {
        long long allocated = 0;
        long long freed = 0;
        long long badFrees = 0;
        long long nulls = 0;
        long long requests = 0;
        long long outstanding = 0;
    };

    static void reset();
    // Queues the next reply for `action` ("" for any action).
    static void push(const QString &action, const std::string &reply, int delayMs = 0);
    static void pushOk(const QString &action, const Json &data, int delayMs = 0);
    static void pushKind(const QString &action, Kind kind, int delayMs = 0);
    [[nodiscard]] static Stats stats();
    [[nodiscard]] static std::vector<Json> requests();
    // Waits until every request sent so far has had its reply made and handed back, then lets the replies'
    // continuations run, so that one test's exchanges end before the next one starts counting.
    [[nodiscard]] static bool settle(int timeoutMs = 10000);

private:
    static void *resolve(const char *name);
};
