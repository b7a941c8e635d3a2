#pragma once

#include <string>
#include <vector>

namespace demo {

// The full path of `name` found on PATH, or "" when there is none.
[[nodiscard]] std::string findProgram(const std::string &name);

// Runs `program` with `arguments` (argv[1..]) as a child process, no shell involved, stdin from /dev/null,
// stdout discarded and stderr appended to `logPath`. The child dies with the thread that started it, so a
// closing host process leaves no encoder behind. Returns the exit code, or -1 when it could not be started
// or ended by a signal.
int runProgram(const std::string &program, const std::vector<std::string> &arguments, const std::string &logPath);

} // namespace demo
