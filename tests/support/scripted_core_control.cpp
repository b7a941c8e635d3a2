/*
 * Drives the scripted core from a test by looking up each exported C function by name and casting
 * it to its signature, which must match the exported one exactly. Replies and holds go in; counts
 * and request texts come out. settle() works from those counts alone, and the end of a Hold
 * repeats it until no follow-up request turns up.
 */
#include "support/scripted_core_control.h"

#include "core/core_bridge.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QTest>

#include <stdexcept>
#include <utility>

void *ScriptedCore::resolve(const char *name)
{
    QLibrary library(CoreBridge::libraryPath());
    // The returned pointer is called after this local QLibrary is gone, and the core's queues and
    // counts must last from call to call, so the library stays loaded.
    library.setLoadHints(QLibrary::PreventUnloadHint);
    if (!library.load())
        throw std::runtime_error("scripted core not found beside the test");
    void *symbol = reinterpret_cast<void *>(library.resolve(name));
    if (symbol == nullptr)
        throw std::runtime_error(std::string("scripted core lacks ") + name);
    return symbol;
}

void ScriptedCore::reset()
{
    reinterpret_cast<void (*)()>(resolve("ScriptedCoreReset"))();
}

void ScriptedCore::push(const QString &action, const std::string &reply, int delayMs)
{
    // The UTF-8 temporary lives until the call returns, and the core has copied both texts into
    // its queue by then.
    reinterpret_cast<void (*)(const char *, int, const char *, int)>(resolve("ScriptedCorePush"))(
        action.toUtf8().constData(), Text, reply.c_str(), delayMs);
}

void ScriptedCore::pushOk(const QString &action, const Json &data, int delayMs)
{
    push(action, json::dump(Json{{"ok", true}, {"data", data}}), delayMs);
}

void ScriptedCore::pushKind(const QString &action, Kind kind, int delayMs)
{
    reinterpret_cast<void (*)(const char *, int, const char *, int)>(resolve("ScriptedCorePush"))(
        action.toUtf8().constData(), kind, "", delayMs);
}

ScriptedCore::Hold::Hold(QString action) : m_action(std::move(action))
{
    reinterpret_cast<void (*)(const char *)>(resolve("ScriptedCoreHold"))(m_action.toUtf8().constData());
}

ScriptedCore::Hold::~Hold()
{
    release();
    // A reply let go here may start a follow-up request (a lease end, a release): settle until none appears.
    long long sent = -1;
    // Starting from -1 forces a first pass. If 3 requests settle and a follow-up makes 4, another
    // pass runs; the loop ends once the count stays at 4.
    while (stats().requests != sent) {
        sent = stats().requests;
        if (!settle())
            return;
        // The bridge gives a reply's buffer back just before it posts the reply to the UI loop.
        QTest::qWait(20);
    }
}

void ScriptedCore::Hold::release()
{
    // Only the first call reaches the core, so the destructor may follow an explicit release().
    if (!std::exchange(m_held, false))
        return;
    reinterpret_cast<void (*)(const char *)>(resolve("ScriptedCoreRelease"))(m_action.toUtf8().constData());
}

ScriptedCore::Stats ScriptedCore::stats()
{
    long long counts[6] = {};
    reinterpret_cast<void (*)(long long *)>(resolve("ScriptedCoreStats"))(counts);
    return Stats{counts[0], counts[1], counts[2], counts[3], counts[4], counts[5]};
}

std::vector<std::string> ScriptedCore::requestTexts()
{
    char *text = reinterpret_cast<char *(*)()>(resolve("ScriptedCoreRequests"))();
    const QByteArray joined(text);
    reinterpret_cast<void (*)(char *)>(resolve("ScriptedCoreFreeText"))(text);
    std::vector<std::string> result;
    for (const QByteArray &line : joined.split('\n')) {
        // The core ends each request with '\n', so the split leaves an empty last piece.
        if (!line.isEmpty())
            result.push_back(line.toStdString());
    }
    return result;
}

std::vector<Json> ScriptedCore::requests()
{
    char *text = reinterpret_cast<char *(*)()>(resolve("ScriptedCoreRequests"))();
    const QByteArray joined(text);
    reinterpret_cast<void (*)(char *)>(resolve("ScriptedCoreFreeText"))(text);
    std::vector<Json> result;
    for (const QByteArray &line : joined.split('\n')) {
        if (!line.isEmpty())
            result.push_back(Json::parse(line.toStdString()));
    }
    return result;
}

bool ScriptedCore::settle(int timeoutMs)
{
    const bool settled = QTest::qWaitFor(
        [] {
            // A request is answered by a buffer or a null: 3 requests settle as 2 + 1 with no
            // buffer outstanding. A held one counts only as a request, which keeps this false
            // until it is released.
            const Stats now = stats();
            return now.allocated + now.nulls == now.requests && now.outstanding == 0;
        },
        timeoutMs);
    QCoreApplication::processEvents();
    return settled;
}
