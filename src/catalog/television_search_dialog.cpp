/*
 * Passes a search request to a QML page as named properties, shows that page as a custom dialog
 * and narrows its untyped answer to an optional string.
 */
#include "catalog/television_search_dialog.h"

#include "core/app_repository.h"
#include "ui/app_navigator.h"
#include "ui/dialogs.h"

QCoro::Task<std::optional<QString>> showTelevisionSearch(TelevisionSearch request)
{
    Dialogs::CustomView view;
    view.view = PageNavigator::page(u"Kavelin/Catalog", u"TelevisionSearchDialog.qml");
    view.properties = {{QStringLiteral("title"), request.title},
                       {QStringLiteral("recent"), QVariant(QVariantList(request.recent.cbegin(), request.recent.cend()))},
                       {QStringLiteral("initialText"), request.initialText},
                       {QStringLiteral("repository"), QVariant::fromValue<QObject *>(request.repository.data())},
                       {QStringLiteral("suggestionsOn"), request.suggestions}};
    const QVariant answer = co_await Dialogs::instance().showView(std::move(view));
    // The exact type decides, because toString() alone would turn an invalid QVariant into "",
    // which is a real answer here and must stay distinct from no answer.
    if (answer.metaType() != QMetaType::fromType<QString>())
        co_return std::nullopt;
    co_return answer.toString();
}
