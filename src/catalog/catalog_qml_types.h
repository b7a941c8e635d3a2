#pragma once

#include "core/ranking.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

// QML names for the core's records that only the catalogue's views read.

struct RankingItemForeign {
    Q_GADGET
    QML_FOREIGN(RankingItem)
    QML_VALUE_TYPE(rankingItem)
};
