#pragma once

#include "catalog/data/catalog_sort.h"
#include "core/json.h"

#include <QString>

#include <optional>

// How the home screen shows a catalogue: its order, its release filter and whether it browses every visible
// source at once. Stored per user.
class CatalogView
{
public:
    struct Changes {
        std::optional<CatalogSort> sort;
        std::optional<QString> release;
        std::optional<bool> allSources;
    };

    CatalogView() = default;
    CatalogView(CatalogSort sort, QString release, bool allSources);

    // Never fails: an unknown sort reads as `Source`, an unknown release as "", anything but true as false.
    [[nodiscard]] static CatalogView fromJson(const Json &object);
    // {"sort", "release", "allSources"}, in this order.
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] CatalogView copyWith(const Changes &changes) const;

    // "", "finished", "ongoing", "unknown".
    [[nodiscard]] static bool isRelease(const QString &release);

    [[nodiscard]] CatalogSort sort() const { return m_sort; }
    [[nodiscard]] const QString &release() const { return m_release; }
    [[nodiscard]] bool allSources() const { return m_allSources; }

    friend bool operator==(const CatalogView &, const CatalogView &) = default;

private:
    CatalogSort m_sort = CatalogSort::Source;
    QString m_release;
    bool m_allSources = false;
};
