#pragma once

#include "core/json.h"

#include <QCoroTask>

class Clock;

#include <functional>
#include <string>

// The one road to the native core library: a blocking exchange of one JSON request text for one JSON reply
// text, run on a thread of its own per request, and the reader of the reply envelope.
class CoreBridge
{
public:
    // Runs on the exchange's own thread with the reply's "data" object, so that reading a large reply into records
    // never holds up the UI loop. What it leaves in `data` is what the exchange hands back; a failure it raises
    // fails the exchange.
    using DataReader = std::function<void(Json &data)>;
    // Called on the UI loop when an exchange ends after its caller gave up: with the reply's data as the reader
    // left it, or with null when the exchange failed (a failure envelope included).
    using LateReply = std::function<void(const Json *data)>;

    // The core's file name beside the executable.
    [[nodiscard]] static QString libraryFileName();
    // Directory of the running executable's resolved path, joined with the file name. Worked out once, by the
    // first call, which belongs on the UI thread (the application's directory is not a worker's to ask for).
    [[nodiscard]] static QString libraryPath();

    // One blocking exchange with the core at `library`: opens it and looks up both functions (every call), sends
    // the request, and returns the reply decoded as strict UTF-8. Raises CoreLoadError (before any buffer is
    // allocated), StateError "本地核心没有返回结果" on a null reply, or CoreReplyError on a reply that is not
    // UTF-8. The reply buffer goes back to the library exactly once, after decoding.
    [[nodiscard]] static std::string nativeRequest(const std::string &request, const QString &library = libraryPath());

    // Runs nativeRequest, reads the envelope (readReply) and runs `reader` on a new thread, and waits on the UI
    // loop for at most `timeoutMs` (on the deadline clock) for the reply's data. On time-out raises TimeoutError
    // at once; the exchange still runs to its end and its outcome goes to `onLateReply` instead of the caller.
    [[nodiscard]] static QCoro::Task<Json> exchange(std::string request, qint64 timeoutMs, DataReader reader = {},
                                                    LateReply onLateReply = {});
    // The same for a reply whose "data" its caller reads itself: the text of the "data" object as the core wrote
    // it ("{}" when it is no object), never decoded here (readReplyText). A late reply is dropped.
    [[nodiscard]] static QCoro::Task<std::string> exchangeText(std::string request, qint64 timeoutMs);
    // The clock the exchanges' deadlines run on: the system clock unless a test installs one (nullptr restores
    // it). Never Clock::instance(): moving a test's clock by minutes must not abandon a call the core still holds.
    static void setDeadlineClock(Clock *clock);
    [[nodiscard]] static Clock &deadlineClock();
    // Exchanges whose outcome has not yet come back to the UI loop, timed out or not. Read on the UI loop.
    [[nodiscard]] static int unfinishedExchanges();

    // Reads a reply envelope: the "data" object (an empty object when "ok" is true and "data" is not an
    // object), AppFailure(error or "读取失败，请重试", code or "") when "ok" is not the JSON value true, or
    // CoreReplyError when the text is not a JSON object or its "error" or "code" is neither text nor null.
    [[nodiscard]] static Json readReply(const std::string &reply);
    // readReply reading only "ok", "error" and "code": the "data" member is found by the text's structure and
    // handed back as its bytes.
    [[nodiscard]] static std::string readReplyText(const std::string &reply);
};
