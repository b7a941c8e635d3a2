#pragma once

#include "core/app_repository.h"
#include "core/catalog_updates.h"
#include "core/drama.h"
#include "core/playback_launcher.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

// QML names for the core's records and services, which live in a library without views.

struct DramaForeign {
    Q_GADGET
    QML_FOREIGN(Drama)
    QML_VALUE_TYPE(drama)
};

struct PlayerLaunchForeign {
    Q_GADGET
    QML_FOREIGN(PlayerLaunch)
    QML_VALUE_TYPE(playerLaunch)
};

struct AppRepositoryForeign {
    Q_GADGET
    QML_FOREIGN(AppRepository)
    QML_NAMED_ELEMENT(AppRepository)
    QML_UNCREATABLE("repositories are created by the application")
};

struct CatalogUpdatesForeign {
    Q_GADGET
    QML_FOREIGN(CatalogUpdates)
    QML_NAMED_ELEMENT(CatalogUpdates)
    QML_UNCREATABLE("each repository owns its notifier")
};
