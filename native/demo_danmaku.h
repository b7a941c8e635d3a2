#pragma once

#include "demo_util.h"

#include <cstdint>
#include <string>

namespace demo {

// One danmaku request answers this much of the episode.
inline constexpr std::int64_t kDanmakuWindowMs = 30000;
// The entries of one window the reader takes.
inline constexpr int kMaxDanmakuPerWindow = 90;

// The comments of `episode` (a plan's danmaku id) from `startMs` up to `nextMs`: `perWindow` made-up ones, the
// same for the same window every time, and where they still leave those inside the reader's 90, the malformed
// entries a real feed carries, which the reader drops or cleans.
[[nodiscard]] Json danmakuComments(const std::string &episode, std::int64_t startMs, std::int64_t nextMs,
                                   int perWindow);

} // namespace demo
