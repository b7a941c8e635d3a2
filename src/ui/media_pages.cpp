/*
 * Opens the media screens through PageNavigator by the URL of their QML file, so no screen's type
 * is named here. Each opener packs what its page needs into a map of properties and awaits the
 * push; the download picker alone reads a result back. MediaPageSources gives QML the same kind of
 * URL and map for the download list, to be shown without a push.
 */
#include "ui/media_pages.h"

#include "core/app_repository.h"
#include "ui/app_navigator.h"

#include <QJSEngine>
#include <QVariantMap>

#include <utility>

namespace {

QUrl mediaPage(QStringView file)
{
    return PageNavigator::page(u"Kavelin/Media", file);
}

// Both services go in typed as plain QObject pointers. A null one keeps its key, with a null
// pointer as the value.
QVariantMap withServices(QVariant request, AppRepository *repository, QObject *store)
{
    return {{QStringLiteral("request"), std::move(request)},
            {QStringLiteral("repository"), QVariant::fromValue<QObject *>(repository)},
            {QStringLiteral("store"), QVariant::fromValue(store)}};
}

} // namespace

// Builds a new list at each read of the `dramas` property, with a copy of each Drama in a QVariant
// of its own.
QVariantList BatchDownloadRequest::dramaList() const
{
    QVariantList list;
    list.reserve(dramas.size());
    for (const Drama &drama : dramas)
        list.append(QVariant::fromValue(drama));
    return list;
}

namespace MediaPages {

QCoro::Task<std::optional<DownloadSelection>> openDownloadPicker(DownloadPickerRequest request)
{
    QVariantMap properties{{QStringLiteral("request"), QVariant::fromValue(std::move(request))}};
    const QVariant result = co_await PageNavigator::instance().push(mediaPage(u"DownloadPicker.qml"),
                                                                    std::move(properties));
    // The type must match exactly: an invalid result or one of another type means no selection,
    // where value() alone would turn it into a default DownloadSelection.
    if (result.metaType() != QMetaType::fromType<DownloadSelection>())
        co_return std::nullopt;
    co_return result.value<DownloadSelection>();
}

QCoro::Task<> openDownloads(DownloadsRequest request, QPointer<AppRepository> repository, QPointer<QObject> store)
{
    // The QPointers are read as the map is built, so a service destroyed before that reaches the
    // page as null.
    QVariantMap properties = withServices(QVariant::fromValue(request), repository.data(), store.data());
    (void)co_await PageNavigator::instance().push(mediaPage(u"DownloadsScreen.qml"), std::move(properties));
}

QCoro::Task<> openLocalMedia(QPointer<AppRepository> repository, QPointer<QObject> store)
{
    const QVariantMap properties{{QStringLiteral("repository"), QVariant::fromValue<QObject *>(repository.data())},
                                 {QStringLiteral("store"), QVariant::fromValue(store.data())}};
    (void)co_await PageNavigator::instance().push(mediaPage(u"LocalMediaScreen.qml"), properties);
}

QCoro::Task<> openBatchDownload(BatchDownloadRequest request, QPointer<AppRepository> repository,
                                QPointer<QObject> store)
{
    QVariantMap properties = withServices(QVariant::fromValue(std::move(request)), repository.data(), store.data());
    (void)co_await PageNavigator::instance().push(mediaPage(u"BatchDownloadScreen.qml"), std::move(properties));
}

} // namespace MediaPages

MediaPageSources *MediaPageSources::create(QQmlEngine *, QJSEngine *)
{
    static MediaPageSources *sources = [] {
        auto *created = new MediaPageSources;
        // Otherwise the QML engine would own what create() returns and delete it with itself,
        // while `sources` still pointed there.
        QJSEngine::setObjectOwnership(created, QJSEngine::CppOwnership);
        return created;
    }();
    return sources;
}

QUrl MediaPageSources::downloadsPage()
{
    return mediaPage(u"DownloadsScreen.qml");
}

QVariantMap MediaPageSources::embeddedDownloads(QObject *repository, QObject *store)
{
    // The true sets `embedded`. A `repository` of another class becomes null in the cast.
    return withServices(QVariant::fromValue(DownloadsRequest{true}), qobject_cast<AppRepository *>(repository), store);
}
