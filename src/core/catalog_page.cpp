/*
 * Builds catalog pages and categories from JSON replies through the shared record readers, and
 * makes categories for local names.
 */
#include "core/catalog_page.h"

#include "core/record_json.h"

#include <algorithm>

CatalogPage CatalogPage::fromJson(const Json &object)
{
    records::requireObject(object);
    CatalogPage page;
    page.items = records::objects<Drama>(object, "items", &Drama::fromJson);
    page.hasMore = records::flag(object, "hasMore");
    page.fresh = records::flag(object, "fresh");
    page.warning = json::text(object, "warning");
    // Page numbers start at 1, so 0 or -3 becomes 1 while 4 stays 4.
    page.page = std::max<qint64>(1, records::integer(object, "page"));
    return page;
}

CatalogCategory CatalogCategory::localNamed(const QString &name)
{
    // The id depends only on the name, so equal names give equal ids: "x" becomes "local:x".
    return CatalogCategory{.id = QStringLiteral("local:") + name, .name = name, .local = true};
}

QList<CatalogCategory> CatalogCategory::listFromJson(const Json &data)
{
    return records::objects<CatalogCategory>(data, "items", [](const Json &item) {
        return CatalogCategory{.id = json::text(item, "id"), .name = json::text(item, "name", QStringLiteral("全部"))};
    });
}
