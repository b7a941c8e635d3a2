/*
 * Checks and changes a map of held job ids under one mutex, so two threads starting conflicting
 * jobs cannot both pass the test.
 */
#include "demo_leases.h"

#include "demo_util.h"

namespace demo {

std::size_t DemoLeases::command(const std::string &command, const std::string &jobId)
{
    const std::lock_guard lock(m_mutex);
    if (command == "start") {
        if (jobId.empty())
            fail("本地任务编号无效", "bad_request");
        const auto holds = [&](const char *id) { return m_leases.count(id) > 0; };
        // Moving the download folder excludes every other local task; media work and cleanup exclude each other.
        const bool conflict = m_leases.count(jobId) > 0 || holds("storage") || (jobId == "storage" && !m_leases.empty())
            || (jobId == "media" && holds("mergeCleanup")) || (jobId == "mergeCleanup" && holds("media"));
        if (conflict)
            fail("已有本地任务正在进行，请稍后再试", "lease_busy");
        m_leases[jobId] = nowMs();
    } else if (command == "end") {
        // Erasing an id that is not held changes nothing, so a repeated end just returns the
        // count.
        m_leases.erase(jobId);
    } else if (!command.empty() || !jobId.empty()) {
        // An empty command with a job id also lands here.
        fail("不支持的本地任务命令：" + command, "bad_request");
    }
    return m_leases.size();
}

} // namespace demo
