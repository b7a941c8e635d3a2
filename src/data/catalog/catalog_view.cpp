/*
 * Turns a home screen view into its stored JSON and back, and makes changed copies of it. Reading
 * starts from the defaults and takes over a field only when its type fits, with unrecognised names
 * falling back to the default, so damaged JSON still gives a usable view. Writing puts out the
 * fields as they stand.
 */
#include "data/catalog/catalog_view.h"

bool CatalogView::isRelease(const QString &release)
{
    return release.isEmpty() || release == u"finished" || release == u"ongoing" || release == u"unknown";
}

CatalogView CatalogView::copyWith(std::optional<CatalogSort> sort, std::optional<QString> release) const
{
    CatalogView copy = *this;
    if (sort)
        copy.sort = *sort;
    // An empty string given here clears the filter; only nullopt keeps the current one.
    if (release)
        copy.release = std::move(*release);
    return copy;
}

CatalogView CatalogView::fromJson(const Json &object)
{
    CatalogView view;
    if (!object.is_object())
        return view;
    if (const Json *sort = json::find(object, "sort"); sort && sort->is_string())
        view.sort = catalogSortFromName(json::toQString(sort->get_ref<const std::string &>())).value_or(CatalogSort::Source);
    if (const Json *release = json::find(object, "release"); release && release->is_string()) {
        const QString text = json::toQString(release->get_ref<const std::string &>());
        if (isRelease(text))
            view.release = text;
    }
    const Json *allSources = json::find(object, "allSources");
    view.allSources = allSources && json::isTrue(*allSources);
    return view;
}

Json CatalogView::toJson() const
{
    Json object = Json::object();
    object["sort"] = json::toStd(catalogSortName(sort));
    object["release"] = json::toStd(release);
    object["allSources"] = allSources;
    return object;
}
