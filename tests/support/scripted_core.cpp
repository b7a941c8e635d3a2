// A stand-in core for the bridge and gate tests: a test queues the next replies (by action, or for any action),
// including a null reply, invalid UTF-8 and a delay, holds the replies to an action until it lets them go, and reads
// back the requests and the buffer counts.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#define SCRIPTED_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum Kind { Text = 0, Null = 1, InvalidUtf8 = 2 };

struct Reply {
    int kind = Text;
    std::string text;
    int delayMs = 0;
};

struct State {
    std::mutex mutex;
    std::map<std::string, std::deque<Reply>> queued; // "" holds replies for any action
    std::vector<std::string> requests;
    std::set<char *> live;
    std::set<std::string> held; // actions whose replies wait until released
    std::condition_variable released;
    int inside = 0; // requests between their arrival and their reply
    std::condition_variable idle;
    long long allocated = 0;
    long long freed = 0;
    long long badFrees = 0;
    long long nulls = 0;
};

State &state()
{
    static State s;
    return s;
}

std::string actionOf(const std::string &request)
{
    // Good enough for test traffic: the value of the first "action" member.
    const std::string key = "\"action\":\"";
    const auto at = request.find(key);
    if (at == std::string::npos)
        return {};
    const auto start = at + key.size();
    const auto end = request.find('"', start);
    return end == std::string::npos ? std::string() : request.substr(start, end - start);
}

} // namespace

SCRIPTED_EXPORT char *SavrinRequest(const char *request)
{
    State &s = state();
    Reply reply{Text, R"({"ok":true,"data":{}})", 0};
    {
        std::unique_lock lock(s.mutex);
        ++s.inside;
        const std::string text(request);
        const std::string action = actionOf(text);
        s.requests.push_back(text);
        for (const std::string &key : {action, std::string()}) {
            auto it = s.queued.find(key);
            if (it != s.queued.end() && !it->second.empty()) {
                reply = it->second.front();
                it->second.pop_front();
                break;
            }
        }
        s.released.wait(lock, [&] { return s.held.count(action) == 0; });
    }
    if (reply.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));

    const std::lock_guard lock(s.mutex);
    --s.inside;
    s.idle.notify_all();
    if (reply.kind == Null) {
        ++s.nulls;
        return nullptr;
    }
    std::string body = reply.kind == InvalidUtf8 ? std::string("{\"ok\":true,\"data\":{\"t\":\"\xff\xfe\"}}") : reply.text;
    char *buffer = static_cast<char *>(std::malloc(body.size() + 1));
    std::memcpy(buffer, body.c_str(), body.size() + 1);
    s.live.insert(buffer);
    ++s.allocated;
    return buffer;
}

SCRIPTED_EXPORT void SavrinFree(char *reply)
{
    State &s = state();
    const std::lock_guard lock(s.mutex);
    if (s.live.erase(reply) == 0) {
        ++s.badFrees;
        return;
    }
    ++s.freed;
    std::free(reply);
    s.idle.notify_all();
}

// Lets held requests go and waits (up to 10 s) until no request is inside the core and every reply buffer is back,
// so that a reply of the previous test is never counted against the next one.
SCRIPTED_EXPORT void ScriptedCoreReset()
{
    State &s = state();
    std::unique_lock lock(s.mutex);
    s.held.clear();
    s.released.notify_all();
    s.idle.wait_for(lock, std::chrono::seconds(10), [&] { return s.inside == 0 && s.live.empty(); });
    s.queued.clear();
    s.requests.clear();
    s.allocated = s.freed = s.badFrees = s.nulls = 0;
}

// Requests for `action` that arrive from now on wait, once recorded, until ScriptedCoreRelease(action).
SCRIPTED_EXPORT void ScriptedCoreHold(const char *action)
{
    State &s = state();
    const std::lock_guard lock(s.mutex);
    s.held.insert(action);
}

SCRIPTED_EXPORT void ScriptedCoreRelease(const char *action)
{
    State &s = state();
    const std::lock_guard lock(s.mutex);
    s.held.erase(action);
    s.released.notify_all();
}

SCRIPTED_EXPORT void ScriptedCorePush(const char *action, int kind, const char *reply, int delayMs)
{
    State &s = state();
    const std::lock_guard lock(s.mutex);
    s.queued[action ? action : ""].push_back(Reply{kind, reply ? reply : "", delayMs});
}

// Fills counts with: reply buffers handed out, freed, frees of unknown pointers, null replies, requests seen,
// buffers still out.
SCRIPTED_EXPORT void ScriptedCoreStats(long long *counts)
{
    State &s = state();
    const std::lock_guard lock(s.mutex);
    counts[0] = s.allocated;
    counts[1] = s.freed;
    counts[2] = s.badFrees;
    counts[3] = s.nulls;
    counts[4] = static_cast<long long>(s.requests.size());
    counts[5] = static_cast<long long>(s.live.size());
}

// The requests received so far, oldest first, each as its own NUL-terminated text; a count, then the texts
// joined by '\n' in a buffer the caller frees with ScriptedCoreFreeText.
SCRIPTED_EXPORT char *ScriptedCoreRequests()
{
    State &s = state();
    const std::lock_guard lock(s.mutex);
    std::string joined;
    for (const std::string &r : s.requests) {
        joined += r;
        joined += '\n';
    }
    char *buffer = static_cast<char *>(std::malloc(joined.size() + 1));
    std::memcpy(buffer, joined.c_str(), joined.size() + 1);
    return buffer;
}

SCRIPTED_EXPORT void ScriptedCoreFreeText(char *text)
{
    std::free(text);
}
