// Hosts the native core beside this program and relays JSON lines to its C interface, so that the core's own
// transport can be tested alone and scripted peers can stand in for an instance:
//
//   {"id": <any>, "request": {...}}   -> SavrinRequest
//   {"id": <any>, "control": {...}}   -> SavrinDemoControl
//   {"id": <any>, "raw": "<request text>"} -> SavrinRequest with that text as it is, answered as
//                                          {"id", "raw": "<reply text>"} (bytes this reader would not keep)
//
// Every line runs on a thread of its own, so several are in flight at once and replies come in the order they
// finish: {"id": <the line's id>, "reply": <the envelope>}. A line it cannot read gets {"ok": false, "error"}
// and nothing is sent. The end of input waits for the calls in flight and exits.

#include <nlohmann/json.hpp>

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Json = nlohmann::json;
using CallFunction = char *(*)(const char *);
using FreeFunction = void (*)(char *);

std::mutex g_output;
std::mutex g_flight;
std::condition_variable g_landed;
int g_inFlight = 0;

void writeLine(const Json &line)
{
    const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    const std::lock_guard lock(g_output);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string besideThisProgram(const char *name)
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return name;
    std::string folder(path, static_cast<std::size_t>(length));
    return folder.substr(0, folder.rfind('/') + 1) + name;
}

} // namespace

int main()
{
    const std::string library = besideThisProgram("libsavrin_core.so");
    void *core = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (core == nullptr) {
        writeLine(Json{{"event", "failed"}, {"error", std::string("core not loaded: ") + ::dlerror()}});
        return 1;
    }
    const auto request = reinterpret_cast<CallFunction>(::dlsym(core, "SavrinRequest"));
    const auto control = reinterpret_cast<CallFunction>(::dlsym(core, "SavrinDemoControl"));
    const auto release = reinterpret_cast<FreeFunction>(::dlsym(core, "SavrinFree"));
    if (request == nullptr || control == nullptr || release == nullptr) {
        writeLine(Json{{"event", "failed"}, {"error", "core lacks its functions"}});
        return 1;
    }
    writeLine(Json{{"event", "ready"}, {"pid", static_cast<long>(::getpid())}});

    // Unsynchronised, the standard input is read in blocks, not a character at a time, which a line of a few
    // hundred kilobytes would otherwise cost tens of milliseconds.
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        Json message = Json::parse(line, nullptr, /*allow_exceptions=*/false);
        const bool readable = message.is_object()
            && ((message.contains("request") && message["request"].is_object())
                || (message.contains("control") && message["control"].is_object())
                || (message.contains("raw") && message["raw"].is_string()));
        if (!readable) {
            writeLine(Json{{"ok", false}, {"error", "无法读取的指令"}});
            continue;
        }
        {
            const std::lock_guard lock(g_flight);
            ++g_inFlight;
        }
        std::thread([message = std::move(message), request, control, release] {
            const bool isControl = message.contains("control");
            if (message.contains("raw")) {
                char *reply = request(message["raw"].get<std::string>().c_str());
                const std::string text = reply == nullptr ? std::string() : std::string(reply);
                if (reply != nullptr)
                    release(reply);
                writeLine(Json{{"id", message.value("id", Json())}, {"raw", text}});
                const std::lock_guard lock(g_flight);
                --g_inFlight;
                g_landed.notify_all();
                return;
            }
            const std::string text = (isControl ? message["control"] : message["request"]).dump();
            char *reply = (isControl ? control : request)(text.c_str());
            Json envelope = reply == nullptr ? Json() : Json::parse(reply, nullptr, /*allow_exceptions=*/false);
            if (reply != nullptr)
                release(reply);
            writeLine(Json{{"id", message.value("id", Json())}, {"reply", std::move(envelope)}});
            const std::lock_guard lock(g_flight);
            --g_inFlight;
            g_landed.notify_all();
        }).detach();
    }
    std::unique_lock lock(g_flight);
    g_landed.wait(lock, [] { return g_inFlight == 0; });
    std::fflush(stdout);
    // The core's own threads live as long as the process: leave without running static destructors under them.
    std::_Exit(0);
}
