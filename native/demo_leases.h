#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace demo {

// The work leases the application takes around local tasks, so that two tasks never touch the same files.
// Safe on any thread.
class DemoLeases
{
public:
    // Takes, gives back or (with neither a command nor a job) counts: "start" fails while the job holds its
    // lease or another excludes it; moving the download folder ("storage") excludes every other task, media work
    // ("media") and cleanup ("mergeCleanup") exclude each other. Answers the leases held.
    std::size_t command(const std::string &command, const std::string &jobId);

private:
    std::mutex m_mutex;
    std::map<std::string, std::int64_t> m_leases; // job id -> when it was taken
};

} // namespace demo
