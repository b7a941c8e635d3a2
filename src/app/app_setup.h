#pragma once

#include <functional>

class QTextStream;

namespace AppSetup {

// Runs the media engine's start (MediaEngine::initialize); when it fails, writes its message to `errors` and
// returns false, for the entry to end the process with a failure code.
[[nodiscard]] bool startMediaEngine(const std::function<void()> &start, QTextStream &errors);

} // namespace AppSetup
