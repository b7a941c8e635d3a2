#include "app/app_device.h"

#include "ui/app_layout.h"

AppDevice AppDevice::desktop()
{
    AppDevice device;
    device.television = false;
    device.version = AppLayout::defaultVersion();
    return device;
}

QCoro::Task<AppDevice> AppDevice::detect(AppDevice fallback)
{
    // Nothing to ask on a desktop: no television, and the version is this build's.
    Q_UNUSED(fallback);
    co_return desktop();
}
