#pragma once

#include "store/local_store.h"
#include "support/local_store_access.h"

#include <QString>

namespace test {

namespace detail {

// A library map as JSON pairs in map order, to compare maps of any value type.
template<typename V>
Json pairsOf(const OrderedMap<V> &map)
{
    Json pairs = Json::array();
    for (const auto &[id, value] : map)
        pairs.push_back(Json::array({id.toStdString(), value.toJson()}));
    return pairs;
}

} // namespace detail

// The first part of the store's loaded library that differs from a fresh read of its record; empty when none
// does. The store keeps what a change wrote instead of reading it back, so the two must never drift apart.
inline QString libraryDifference(const LocalStore &store)
{
    const StoreLibrary read = readLibrary(LocalStoreTestAccess::values(store), store.activeProfile());
    if (!(detail::pairsOf(LocalStoreTestAccess::history(store)) == detail::pairsOf(read.history)))
        return QStringLiteral("history");
    if (!(detail::pairsOf(LocalStoreTestAccess::favorites(store)) == detail::pairsOf(read.favorites)))
        return QStringLiteral("favourites");
    if (!(detail::pairsOf(LocalStoreTestAccess::followStates(store)) == detail::pairsOf(read.followStates)))
        return QStringLiteral("follow states");
    if (!(detail::pairsOf(LocalStoreTestAccess::seriesCandidates(store)) == detail::pairsOf(read.seriesCandidates)))
        return QStringLiteral("series candidates");
    return {};
}

} // namespace test
