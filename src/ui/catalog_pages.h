#pragma once

#include "core/app_repository.h"
#include "core/drama.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

// The catalogue's pages as the screens beside it open them: through the navigator, since the player may not link
// the catalogue. The store is the application's LocalStore, which this layer cannot name. Each completes once its
// page is gone.
namespace CatalogPages {

// The sources page with `drama`'s source first: what "站源诊断" under a failure opens.
QCoro::Task<> openSourceDiagnostics(QPointer<AppRepository> repository, QPointer<QObject> store, Drama drama);

} // namespace CatalogPages
