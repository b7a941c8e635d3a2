#pragma once

#include "store/local_store.h"

// What tests and the store's benchmark reach of a store that no public operation gives: raw commits of any
// values, the loaded library maps and the record's values as they are.
struct LocalStoreTestAccess {
    // A commit of raw values, queued like every store operation's commit.
    static QCoro::Task<> commit(LocalStore &store, SnapshotValues values, LocalStore::CommitOptions options = {})
    {
        LocalStore *target = &store;
        return store.queue([target, values = std::move(values), options = std::move(options)] {
            return target->commit(values, options);
        });
    }

    static const OrderedMap<WatchEntry> &history(const LocalStore &store) { return store.m_history; }
    static const OrderedMap<Drama> &favorites(const LocalStore &store) { return store.m_favorites; }
    static const OrderedMap<FollowState> &followStates(const LocalStore &store) { return store.m_followStates; }
    static const OrderedMap<Drama> &seriesCandidates(const LocalStore &store) { return store.m_seriesCandidates; }

    // The record's values as the store holds them.
    static SnapshotValues values(const LocalStore &store) { return store.m_snapshot->values(); }

    // Reads the source gate again, as start-up does.
    static void loadSourceGate(LocalStore &store) { store.loadSourceGate(); }
};
