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

    // Forgets queued replies, requests and counts, once the replies still on their way have been made and handed back.
    static void reset();
    // Queues the next reply for `action` ("" for any action).
    static void push(const QString &action, const std::string &reply, int delayMs = 0);
    static void pushOk(const QString &action, const Json &data, int delayMs = 0);
    static void pushKind(const QString &action, Kind kind, int delayMs = 0);
    [[nodiscard]] static Stats stats();
    [[nodiscard]] static std::vector<Json> requests();
    // The same as the core received them, for requests this reader would not keep (a lone surrogate escape).
    [[nodiscard]] static std::vector<std::string> requestTexts();
    // Holds the core's replies to `action`: such a request reaches the core (and is listed by requests()) but is
    // not answered until release() or the end of the scope. The end of the scope also settles, follow-up requests
    // included, so a test that stops early leaves no exchange in flight that could outlive what it installed (a
    // clock, a repository). Declare it after what the held exchanges use and before the tasks that await them.
    class Hold
    {
    public:
        explicit Hold(QString action);
        ~Hold();
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

        void release();

    private:
        QString m_action;
        bool m_held = true;
    };

    // Waits until every request sent so far has had its reply made and handed back, then lets the replies'
    // continuations run, so that one test's exchanges end before the next one starts counting.
    [[nodiscard]] static bool settle(int timeoutMs = 10000);

private:
    static void *resolve(const char *name);
};
