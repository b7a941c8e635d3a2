#pragma once

#include "core/json.h"

#include <QStringList>

// The text elements of a "suggestions" reply's "items", in order; other elements are skipped.
[[nodiscard]] QStringList searchSuggestions(const Json &data);
