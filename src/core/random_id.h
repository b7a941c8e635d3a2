#pragma once

#include <QString>

// 16 random bytes as 32 lowercase hex digits: profile ids, salts, replica and operation ids. Safe on any thread.
[[nodiscard]] QString randomHexId();
