#pragma once

#include <QStringList>

// The build's list of enabled sources is fixed; screens that show several sources are tested by putting another
// list in its place for a while. Returns the list it replaced.
namespace source_availability {
QStringList replace(QStringList ids);
}
