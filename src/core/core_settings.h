#pragma once

#include "core/json.h"
#include "core/resource_settings.h"

#include <QCoroTask>
#include <QString>

// What the core keeps for the settings pages: the download directory (its figures and moving it elsewhere) and
// the network and resources settings. A repository offers it through `AppRepository::coreSettings` when it can.
class CoreSettings
{
public:
    virtual ~CoreSettings() = default;

    // The "storage" answer: "bytes", "free", "files", "directory".
    virtual QCoro::Task<Json> storage() = 0;
    // Moves every download to `directory`.
    virtual QCoro::Task<> moveDownloads(QString directory) = 0;

    virtual QCoro::Task<ResourceSettings> resourceSettings() = 0;
    // The settings as stored, with the core's notes.
    virtual QCoro::Task<ResourceSettings> saveResourceSettings(ResourceSettings settings) = 0;
};
