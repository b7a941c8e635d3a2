#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

// Turns a poster the core reports as HEIC into a displayable file. The repository's cover operation calls the one
// process-wide instance; the media library provides it (CoverDecoder) and start-up installs it, so the data layer
// does not depend on the media layer.
class CoverConversion
{
public:
    // Sends "prepareCover" for the drama and returns the reply map {"heic", "path", "input", "filters"}.
    using Prepare = std::function<QCoro::Task<Json>()>;

    virtual ~CoverConversion() = default;

    // The path of a displayable poster for the core's poster file `path`; `force` skips the cache lookup.
    virtual QCoro::Task<QString> convert(QString path, Prepare prepare, bool force) = 0;

    // The shared instance, made on first use by the installed factory; null when none is installed.
    [[nodiscard]] static std::shared_ptr<CoverConversion> shared();
    static void installFactory(std::function<std::shared_ptr<CoverConversion>()> factory);
};
