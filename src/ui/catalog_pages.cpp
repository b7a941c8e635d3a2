/*
 * Opens the sources page through the navigator, passing the repository, store and drama as page
 * properties, and drops the result that push() gives back.
 */
#include "ui/catalog_pages.h"

#include "ui/app_navigator.h"

#include <QVariantMap>

#include <utility>

namespace CatalogPages {

QCoro::Task<> openSourceDiagnostics(QPointer<AppRepository> repository, QPointer<QObject> store, Drama drama)
{
    // Copied out first, so that moving `drama` into the map cannot affect it.
    const QString source = drama.source;
    // A repository or store that is already destroyed goes in as a null object pointer.
    QVariantMap properties{{QStringLiteral("repository"), QVariant::fromValue<QObject *>(repository.data())},
                           {QStringLiteral("store"), QVariant::fromValue(store.data())},
                           {QStringLiteral("currentSourceId"), source},
                           {QStringLiteral("drama"), QVariant::fromValue(std::move(drama))}};
    (void)co_await PageNavigator::instance().push(PageNavigator::page(u"Kavelin/Catalog", u"SourcesScreen.qml"),
                                                  std::move(properties));
}

} // namespace CatalogPages
