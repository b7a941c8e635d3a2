/*
 * Pushes the LAN sync page with the current controller among its properties, once both the asking
 * context and that controller are known to exist.
 */
#include "lan/lan_sync_entry.h"

#include "core/async.h"
#include "lan/lan_controller.h"
#include "ui/app_navigator.h"
#include "ui/toaster.h"

#include <QPointer>
#include <QVariantMap>

void openLanSync(QObject *context)
{
    if (!context)
        return;
    LanController *controller = LanController::instance();
    if (!controller) {
        Toaster::instance().show(QStringLiteral("设备互联尚未就绪"), 4000);
        return;
    }
    // Wrapped as a QObject pointer, the general type QML handles objects by.
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    fireAndForget(PageNavigator::instance().push(PageNavigator::page(u"Kavelin/Lan", u"LanSyncScreen.qml"),
                                                 properties));
}
