/*
 * Collects the suggestion texts of a reply; a missing or null list gives none, a member of another
 * type throws.
 */
#include "core/search_suggestions.h"

#include "core/record_json.h"

QStringList searchSuggestions(const Json &data)
{
    QStringList suggestions;
    if (const Json *items = records::list(data, "items")) {
        for (const Json &item : *items) {
            if (item.is_string())
                suggestions.append(json::toQString(item.get_ref<const std::string &>()));
        }
    }
    return suggestions;
}
