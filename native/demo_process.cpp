/*
 * Looks a program up on PATH and runs it to its end, blocking the calling thread and handing back
 * the exit status. The child gets no input, its standard output is dropped and its errors are
 * appended to the log.
 */
#include "demo_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace demo {

std::string findProgram(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty())
            continue;
        const std::string candidate = folder + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

int runProgram(const std::string &program, const std::vector<std::string> &arguments, const std::string &logPath)
{
    // Everything the child touches is prepared before fork: between fork and exec only async-signal-safe calls.
    std::vector<std::string> storage;
    storage.reserve(arguments.size() + 1);
    storage.push_back(program);
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    // The pointers are taken once storage is full, since a string that moved later could leave its
    // pointer dangling.
    for (std::string &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t parent = ::getpid();

    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl; a changed parent id shows
        // it died before, so the child leaves.
        if (::getppid() != parent)
            ::_exit(127);
        if (input >= 0)
            ::dup2(input, STDIN_FILENO);
        if (output >= 0)
            ::dup2(output, STDOUT_FILENO);
        ::dup2(log >= 0 ? log : output, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    for (const int fd : {input, output, log})
        if (fd >= 0)
            ::close(fd);
    if (child < 0)
        return -1;

    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A child killed by a signal gives -1, as does a failed fork; 127 can mean that exec failed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace demo
