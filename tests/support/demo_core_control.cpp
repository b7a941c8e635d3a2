/*
 * Sends JSON to the demo core and turns its replies back into JSON. Controls go through symbols
 * looked up in the library at CoreBridge's path, while plain requests go through CoreBridge
 * itself. Resetting and polling for media both build on the control call, so a missing library or
 * symbol throws from them too.
 */
#include "support/demo_core_control.h"

#include "core/core_bridge.h"

#include <QElapsedTimer>
#include <QLibrary>
#include <QThread>

#include <stdexcept>

namespace {

using ControlFunction = char *(*)(const char *);
using FreeFunction = void (*)(char *);

QFunctionPointer resolve(const char *name)
{
    QLibrary library(CoreBridge::libraryPath());
    // The returned pointer is used after this local QLibrary is gone, so the library has to stay
    // loaded.
    library.setLoadHints(QLibrary::PreventUnloadHint);
    if (!library.load())
        throw std::runtime_error("demo core not found beside the test");
    const QFunctionPointer symbol = library.resolve(name);
    if (symbol == nullptr)
        throw std::runtime_error(std::string("demo core lacks ") + name);
    return symbol;
}

} // namespace

Json DemoCoreControl::apply(const Json &control)
{
    const auto send = reinterpret_cast<ControlFunction>(resolve("SavrinDemoControl"));
    const auto release = reinterpret_cast<FreeFunction>(resolve("SavrinFree"));
    char *reply = send(json::dump(control).c_str());
    if (reply == nullptr)
        throw std::runtime_error("demo core control gave no reply");
    // The text is copied before the buffer goes back to the core's own release function; reading
    // the reply afterwards would touch freed memory.
    const std::string text(reply);
    release(reply);
    return CoreBridge::readReply(text);
}

Json DemoCoreControl::reset(int clipSeconds)
{
    return apply(Json{{"reset", true}, {"clipSeconds", clipSeconds}, {"jobStepMs", 40}, {"removingMs", 100}});
}

Json DemoCoreControl::envelope(const Json &request)
{
    // Bypasses readReply, so a failure envelope comes back as JSON to inspect.
    return Json::parse(CoreBridge::nativeRequest(json::dump(request)));
}

Json DemoCoreControl::data(const Json &request)
{
    return CoreBridge::readReply(CoreBridge::nativeRequest(json::dump(request)));
}

QString DemoCoreControl::sharedMediaFolder(int clipSeconds)
{
    // One folder per clip length: a folder holds the clips of one length.
    return QStringLiteral(KAVELIN_SHARED_MEDIA_DIR) + QStringLiteral("/clips-%1").arg(clipSeconds);
}

bool DemoCoreControl::waitForMedia(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        // An empty control serves as a query here.
        const Json media = apply(Json::object())["media"];
        // An empty list counts as not ready yet; otherwise the loop below would pass with nothing
        // made.
        bool ready = !media.empty();
        for (const auto &[key, state] : media.items()) {
            if (state == "failed")
                return false;
            ready = ready && state == "ready";
        }
        if (ready)
            return true;
        QThread::msleep(100);
    }
    return false;
}
