/*
 * Carries a JSON request to the native core library and brings its reply back to a coroutine on
 * the UI loop. Each exchange starts a detached thread that makes the blocking call and reads the
 * envelope, then posts the outcome to the UI loop, where it races a deadline timer to settle one
 * Completion. The counter and the shared state are handled on the UI loop, so they need no lock.
 * Both readers pass the envelope through requireOk before handing out data.
 */
#include "core/core_bridge.h"

#include "core/clock.h"
#include "core/completion.h"
#include "core/failures.h"
#include "core/main_thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace {

using RequestFunction = char *(*)(const char *);
using FreeFunction = void (*)(char *);

QString loadFailureText()
{
    return QStringLiteral("本地核心加载失败，请使用完整安装包重新安装");
}

} // namespace

QString CoreBridge::libraryFileName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("savrin_core.dll");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("libsavrin_core.dylib");
#else
    return QStringLiteral("libsavrin_core.so");
#endif
}

QString CoreBridge::libraryPath()
{
    static const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(libraryFileName());
    return path;
}

std::string CoreBridge::nativeRequest(const std::string &request, const QString &library)
{
    // Opened and looked up on every call: loading a loaded library yields it again, and it is never unloaded.
    QLibrary core(library);
    core.setLoadHints(QLibrary::PreventUnloadHint);
    if (!core.load())
        throw CoreLoadError(loadFailureText());
    const auto send = reinterpret_cast<RequestFunction>(core.resolve("SavrinRequest"));
    const auto release = reinterpret_cast<FreeFunction>(core.resolve("SavrinFree"));
    // A library lacking either function is treated like one that cannot be opened; the check comes
    // before the request is sent, as a reply could not be given back without the release function.
    if (send == nullptr || release == nullptr)
        throw CoreLoadError(loadFailureText());

    // The core takes a mutable, NUL-terminated char *, so it gets a copy of its own. Allocated
    // with malloc here, it is freed with free here, whatever the reply.
    char *buffer = static_cast<char *>(std::malloc(request.size() + 1));
    if (buffer == nullptr)
        throw std::bad_alloc();
    std::memcpy(buffer, request.data(), request.size());
    buffer[request.size()] = '\0';

    char *reply = send(buffer);
    std::free(buffer);
    if (reply == nullptr)
        throw StateError(QStringLiteral("本地核心没有返回结果"));

    const std::size_t length = std::strlen(reply);
    const bool valid = json::isValidUtf8(QByteArrayView(reply, qsizetype(length)));
    std::string text = valid ? std::string(reply, length) : std::string();
    release(reply);
    // Raised only after the release, so an invalid reply's buffer is given back too.
    if (!valid)
        throw CoreReplyError(QStringLiteral("本地核心返回的内容不是有效的 UTF-8"));
    return text;
}

namespace {

// Touched only on the UI loop.
int g_unfinishedExchanges = 0;
Clock *g_deadlineClock = nullptr;

} // namespace

// Not owned. Exchanges already running keep the clock they were scheduled on, so a change applies
// to those started later.
void CoreBridge::setDeadlineClock(Clock *clock)
{
    g_deadlineClock = clock;
}

Clock &CoreBridge::deadlineClock()
{
    // A system clock of the exchanges' own, whatever Clock::instance() is.
    static SystemClock system;
    return g_deadlineClock ? *g_deadlineClock : system;
}

int CoreBridge::unfinishedExchanges()
{
    return g_unfinishedExchanges;
}

namespace {

// One exchange on a thread of its own, its reply turned into a T there by `read`; see CoreBridge::exchange.
template<typename T>
QCoro::Task<T> runExchange(std::string request, qint64 timeoutMs, std::function<T(const std::string &)> read,
                           std::function<void(const T *)> onLateReply)
{
    // Scheduled on the deadline clock, not on Clock::instance(); cancelled with the shared state.
    struct Deadline {
        Clock *clock = nullptr;
        std::weak_ptr<const bool> clockLifetime;
        Clock::TimerId id = 0;
        bool armed = false;

        void cancel()
        {
            // The id is meaningful only to the clock that issued it, and that clock may have been
            // destroyed in the meantime.
            if (armed && !clockLifetime.expired())
                clock->cancel(id);
            armed = false;
        }
        ~Deadline() { cancel(); }
    };
    struct Shared {
        Completion<T> result;
        Deadline deadline;
        std::function<void(const T *)> onLateReply;
    };
    auto shared = std::make_shared<Shared>();
    shared->onLateReply = std::move(onLateReply);
    Clock &clock = CoreBridge::deadlineClock();
    shared->deadline.clock = &clock;
    shared->deadline.clockLifetime = clock.lifetime();
    shared->deadline.armed = true;
    // Held weakly: a strong reference would let the pending timer keep the state alive, so the
    // destructor that cancels the timer could not run before the time-out.
    shared->deadline.id = clock.schedule(timeoutMs, nullptr, [weak = std::weak_ptr<Shared>(shared)] {
        if (auto s = weak.lock()) {
            s->deadline.armed = false;
            // Failing the result resumes the waiting coroutine right here; the locked pointer
            // keeps the state alive until that returns.
            s->result.fail(TimeoutError(QStringLiteral("站源响应超时，请重试")));
        }
    });

    installMainThreadReceiver();
    // Matched by the decrement in the posted closure, which runs on success and failure alike, so
    // a timed-out exchange stays counted until its thread reports back.
    ++g_unfinishedExchanges;
    // The worker hands its reference on to the UI loop, so the shared state (and its timer) is only ever
    // destroyed there.
    std::thread([shared, request = std::move(request), library = CoreBridge::libraryPath(), read = std::move(read)]() mutable {
        std::exception_ptr failure;
        auto data = std::make_shared<T>();
        try {
            *data = read(CoreBridge::nativeRequest(request, library));
        } catch (...) {
            // An exception leaving the thread function would end the process, so it is carried to
            // the UI loop and rethrown at the caller's co_await.
            failure = std::current_exception();
        }
        postToMainThread([shared = std::move(shared), data, failure] {
            --g_unfinishedExchanges;
            shared->deadline.cancel();
            // After a time-out, resolve returns false before it touches its argument, so the
            // std::move has moved nothing and *data is still whole for onLateReply. With a limit
            // of 100 ms and a reply at 150 ms, the caller has had its TimeoutError and the late
            // handler gets the data.
            const bool delivered = failure ? shared->result.reject(failure) : shared->result.resolve(std::move(*data));
            if (!delivered && shared->onLateReply)
                shared->onLateReply(failure ? nullptr : data.get());
        });
    }).detach();

    co_return co_await shared->result;
}

} // namespace

QCoro::Task<Json> CoreBridge::exchange(std::string request, qint64 timeoutMs, DataReader reader,
                                       LateReply onLateReply)
{
    std::function<Json(const std::string &)> read = [reader = std::move(reader)](const std::string &reply) {
        Json data = readReply(reply);
        if (reader)
            reader(data);
        return data;
    };
    co_return co_await runExchange<Json>(std::move(request), timeoutMs, std::move(read), std::move(onLateReply));
}

QCoro::Task<std::string> CoreBridge::exchangeText(std::string request, qint64 timeoutMs)
{
    std::function<std::string(const std::string &)> read = [](const std::string &reply) { return readReplyText(reply); };
    std::function<void(const std::string *)> late;
    co_return co_await runExchange<std::string>(std::move(request), timeoutMs, std::move(read), std::move(late));
}

namespace {

// A reply envelope that is not one fails as such; one that is not "ok" fails with the core's own error and code.
void requireOk(const Json &envelope)
{
    if (envelope.is_discarded() || !envelope.is_object())
        throw CoreReplyError(QStringLiteral("本地核心返回的结果无效"));
    const Json *error = json::find(envelope, "error");
    const Json *code = json::find(envelope, "code");
    // Checked before "ok", so a malformed envelope is refused even when it claims success. A
    // missing or null "code" passes; a "code" of 5 does not.
    if ((error && !error->is_null() && !error->is_string()) || (code && !code->is_null() && !code->is_string()))
        throw CoreReplyError(QStringLiteral("本地核心返回的结果无效"));
    const Json *ok = json::find(envelope, "ok");
    if (!ok || !json::isTrue(*ok))
        throw AppFailure(json::text(envelope, "error", QStringLiteral("读取失败，请重试")), json::text(envelope, "code"));
}

} // namespace

Json CoreBridge::readReply(const std::string &reply)
{
    Json envelope = json::tryParse(reply);
    requireOk(envelope);
    // Relies on requireOk having established that the envelope is an object.
    auto data = envelope.find("data");
    if (data != envelope.end() && data->is_object())
        return std::move(*data);
    return Json::object();
}

std::string CoreBridge::readReplyText(const std::string &reply)
{
    // The span is an offset and a length. Swapping the member for null leaves little to parse:
    // {"ok":true,"data":{"a":1}} is checked as {"ok":true,"data":null}, while the bytes returned
    // come from the untouched reply.
    const auto span = json::memberSpan(reply, "data");
    std::string head = reply;
    if (span)
        head.replace(span->first, span->second, "null");
    requireOk(json::tryParse(head));
    // The first byte tells an object from other values, so [1] or null gives "{}".
    if (!span || reply[span->first] != '{')
        return "{}";
    return reply.substr(span->first, span->second);
}
