#pragma once

#include <QVariant>

struct mpv_node;

// A libmpv node tree as a value: nothing below 10 levels, no list of over 16,384 items, nothing through a null
// pointer; map items without a key are skipped. libmpv's own trees stay far inside these limits; a broken one
// must not take the player down.
[[nodiscard]] QVariant decodeMpvNode(const mpv_node &node);
