/*
 * Keeps a catalogue view's settings to known values, whether they come from code, a copy or stored
 * JSON, and writes them back as JSON.
 */
#include "catalog/data/catalog_view.h"

// An unknown release turns into the empty one, which filters nothing. The check runs before the
// string is moved from.
CatalogView::CatalogView(CatalogSort sort, QString release, bool allSources)
    : m_sort(sort), m_release(isRelease(release) ? std::move(release) : QString()), m_allSources(allSources)
{
}

bool CatalogView::isRelease(const QString &release)
{
    return release.isEmpty() || release == u"finished" || release == u"ongoing" || release == u"unknown";
}

CatalogView CatalogView::fromJson(const Json &object)
{
    CatalogView view;
    if (!object.is_object())
        return view;
    // Each field is judged by itself, so a missing or mistyped one keeps its default and does not
    // discard the others.
    if (const Json *sort = json::find(object, "sort"); sort && sort->is_string())
        view.m_sort = catalogSortFromName(json::toQString(sort->get_ref<const std::string &>())).value_or(CatalogSort::Source);
    if (const Json *release = json::find(object, "release"); release && release->is_string()) {
        const QString text = json::toQString(release->get_ref<const std::string &>());
        if (isRelease(text))
            view.m_release = text;
    }
    const Json *allSources = json::find(object, "allSources");
    view.m_allSources = allSources && json::isTrue(*allSources);
    return view;
}

Json CatalogView::toJson() const
{
    Json object = Json::object();
    object["sort"] = json::toStd(catalogSortName(m_sort));
    object["release"] = json::toStd(m_release);
    object["allSources"] = m_allSources;
    return object;
}

CatalogView CatalogView::copyWith(const Changes &changes) const
{
    // Going through the constructor means that an unknown release in `changes` clears the filter
    // rather than keeping the old one.
    return CatalogView(changes.sort.value_or(m_sort), changes.release.value_or(m_release),
                       changes.allSources.value_or(m_allSources));
}
