// The demo core's C interface: one JSON request in, one JSON reply out, in a buffer given back through
// SavrinFree. SavrinDemoControl is for tests only.
#include "demo_core.h"

#include <cstdlib>
#include <cstring>

#define SAVRIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

char *copyOut(const demo::Reply &reply)
{
    if (reply.null)
        return nullptr;
    char *buffer = static_cast<char *>(std::malloc(reply.text.size() + 1));
    if (buffer == nullptr)
        return nullptr;
    std::memcpy(buffer, reply.text.c_str(), reply.text.size() + 1);
    return buffer;
}

} // namespace

SAVRIN_EXPORT char *SavrinRequest(const char *request)
{
    return copyOut(demo::DemoCore::instance().handle(request ? request : ""));
}

SAVRIN_EXPORT void SavrinFree(char *reply)
{
    std::free(reply);
}

SAVRIN_EXPORT char *SavrinDemoControl(const char *control)
{
    return copyOut(demo::DemoCore::instance().control(control ? control : ""));
}
