#pragma once

#include "core/app_repository.h"
#include "core/download_selection.h"
#include "core/drama.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QQmlEngine;
class QJSEngine;

// What the download picker opens with: the drama whose episodes are offered and the preferences the choice
// starts from.
class DownloadPickerRequest
{
    Q_GADGET
    QML_VALUE_TYPE(downloadPickerRequest)
    Q_PROPERTY(DramaDetail detail MEMBER detail)
    Q_PROPERTY(QVariant preferences MEMBER preferences)
    Q_PROPERTY(bool compact MEMBER compact)

public:
    DramaDetail detail{};
    // The store's DownloadPreferences, which this layer cannot name.
    QVariant preferences{};
    bool compact = false;
};

// What the download list opens with.
class DownloadsRequest
{
    Q_GADGET
    QML_VALUE_TYPE(downloadsRequest)
    Q_PROPERTY(bool embedded MEMBER embedded)

public:
    // Inside another screen rather than a page of its own.
    bool embedded = false;
};

// What the page "批量下载" opens with: the dramas chosen together, in the order they were chosen.
class BatchDownloadRequest
{
    Q_GADGET
    QML_VALUE_TYPE(batchDownloadRequest)
    Q_PROPERTY(QVariantList dramas READ dramaList)

public:
    QList<Drama> dramas{};

    [[nodiscard]] QVariantList dramaList() const;
};

// The media library's pages as the screens below it open them: through the navigator, one opener a page, since the
// catalogue may not link the media library. The store is the application's LocalStore, which this layer cannot
// name. Each completes once its page is gone.
namespace MediaPages {

// The selection the picker closed with; none when it was left.
QCoro::Task<std::optional<DownloadSelection>> openDownloadPicker(DownloadPickerRequest request);
QCoro::Task<> openDownloads(DownloadsRequest request, QPointer<AppRepository> repository, QPointer<QObject> store);
QCoro::Task<> openBatchDownload(BatchDownloadRequest request, QPointer<AppRepository> repository,
                                QPointer<QObject> store);
QCoro::Task<> openLocalMedia(QPointer<AppRepository> repository, QPointer<QObject> store);

} // namespace MediaPages

// The media pages that another screen shows inside itself rather than pushes: their file and the properties a
// Loader gives them.
class MediaPageSources : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static MediaPageSources *create(QQmlEngine *, QJSEngine *);

    // The download list's page.
    Q_INVOKABLE [[nodiscard]] static QUrl downloadsPage();
    // Its embedded form over `repository` and `store`.
    Q_INVOKABLE [[nodiscard]] static QVariantMap embeddedDownloads(QObject *repository, QObject *store);

private:
    MediaPageSources() = default;
};
