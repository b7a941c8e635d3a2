#pragma once

#include "data/catalog/catalog_sort.h"
#include "core/json.h"

#include <QString>

#include <optional>

// How the home screen shows a catalogue: its order, its release filter and whether it browses every visible
// source at once. Stored per user.
class CatalogView
{
public:
    CatalogSort sort = CatalogSort::Source;
    // One of the values isRelease accepts; "" shows every drama.
    QString release{};
    bool allSources = false;

    // Never fails: an unknown sort reads as `Source`, an unknown release as "", anything but true as false.
    [[nodiscard]] static CatalogView fromJson(const Json &object);
    // {"sort", "release", "allSources"}, in this order.
    [[nodiscard]] Json toJson() const;

    // This view with the fields given replaced.
    [[nodiscard]] CatalogView copyWith(std::optional<CatalogSort> sort, std::optional<QString> release = {}) const;

    // "", "finished", "ongoing", "unknown".
    [[nodiscard]] static bool isRelease(const QString &release);

    friend bool operator==(const CatalogView &, const CatalogView &) = default;
};
