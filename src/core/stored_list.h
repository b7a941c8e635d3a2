#pragma once

#include "core/json.h"

#include <QList>
#include <QString>

#include <optional>

// A stored list: the elements of a JSON list that are objects, in order. Absent text reads as "[]"; text that is
// not JSON, or not a list, gives an empty list. Never fails.
[[nodiscard]] QList<Json> readJsonList(const std::optional<QString> &text);
