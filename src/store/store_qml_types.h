#pragma once

#include "store/local_store.h"

#include <QObject>
#include <QtQml/qqml.h>

// The store as QML names it: the bootstrap publishes it, and each page hands it to its controller.
struct LocalStoreForeign {
    Q_GADGET
    QML_FOREIGN(LocalStore)
    QML_NAMED_ELEMENT(LocalStore)
    QML_UNCREATABLE("the application opens its store")
};
