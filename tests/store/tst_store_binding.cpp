/*
 * Each test binds a counting owner to a real LocalStore over in-memory preferences and reads the
 * count as it goes. Giving the binding a different store, or null, costs one call of its own, so
 * the totals are those calls plus the notifications that pass the mask. Notifications come from
 * the store's changed signal, emitted by hand or raised by a real write. The tests own the stores
 * and the binding gets a raw pointer.
 */
#include "store/local_store.h"
#include "store/store_binding.h"
#include "support/drama_builder.h"
#include "support/memory_preferences.h"
#include "support/quick_pin.h"
#include "support/test_support.h"

#include <QTest>

#include <memory>

// A controller's hold on the store: the callback runs for a new store and for the notifications its mask names,
// and only for the store held.
namespace {

using Change = LocalStore::Change;
using Changes = LocalStore::Changes;

std::unique_ptr<LocalStore> makeStore()
{
    return std::make_unique<LocalStore>(std::make_shared<MemoryPreferences>(), &test::quickHash);
}

// A binding on a plain owner that counts its callbacks.
struct Counted {
    // Declared before binding, which is given its address; members are destroyed in reverse, so
    // owner and calls outlive the binding that uses them.
    QObject owner;
    int calls = 0;
    StoreBinding binding;

    // The callback captures this, so a Counted has to stay at the address where it was built.
    explicit Counted(Changes shown) : binding(&owner, shown, [this] { ++calls; }) {}
};

} // namespace

class TestStoreBinding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void filtersByItsMask_data()
    {
        QTest::addColumn<Changes>("shown");
        QTest::addColumn<Changes>("sent");
        // Counts only the call due to the notification; the one made by set is added in the
        // comparison.
        QTest::addColumn<int>("calls");
        const Changes users = Change::Profiles | Change::Settings;
        QTest::newRow("library, for the users") << users << Changes(Change::Library) << 0;
        QTest::newRow("lan, for the users") << users << Changes(Change::Lan) << 0;
        QTest::newRow("library and lan, for the users") << users << (Change::Library | Change::Lan) << 0;
        QTest::newRow("settings, for the users") << users << Changes(Change::Settings) << 1;
        // One shared flag is enough: Library and Profiles meet Profiles and Settings in Profiles,
        // so the total goes from 1 to 2.
        QTest::newRow("library and profiles, for the users") << users << (Change::Library | Change::Profiles) << 1;
        QTest::newRow("a switch, for the users") << users << LocalStore::kEverything << 1;
        QTest::newRow("library, for everything") << LocalStore::kEverything << Changes(Change::Library) << 1;
        QTest::newRow("anything, for nothing") << Changes() << LocalStore::kEverything << 0;
    }

    void filtersByItsMask()
    {
        QFETCH(Changes, shown);
        QFETCH(Changes, sent);
        QFETCH(int, calls);
        const std::unique_ptr<LocalStore> store = makeStore();
        Counted counted(shown);
        QVERIFY(counted.binding.set(store.get()));
        // The mask does not apply to a new store: even the row with an empty mask gets this call.
        QCOMPARE(counted.calls, 1);
        Q_EMIT store->changed(sent);
        QCOMPARE(counted.calls, 1 + calls);
    }

    // A real library change and a real settings change, through the store's own operations.
    void ignoresLibraryWritesOutsideItsMask()
    {
        const std::unique_ptr<LocalStore> store = makeStore();
        test::wait(store->saveProfile(QStringLiteral("default"), QStringLiteral("管理员"), std::nullopt, {}, true));
        Counted counted(Change::Profiles | Change::Settings);
        counted.binding.set(store.get());
        // Forgets the call made by set, leaving only those caused by the writes below.
        counted.calls = 0;

        test::wait(store->toggleFavorite(makeDrama(QStringLiteral("hongguo:d1"))));
        QCOMPARE(counted.calls, 0);
        // Negating the current value makes this a real change whatever the default is.
        test::wait(store->setHideVip(!store->hideVip()));
        QCOMPARE(counted.calls, 1);
    }

    void followsOnlyTheStoreItHolds()
    {
        const std::unique_ptr<LocalStore> first = makeStore();
        const std::unique_ptr<LocalStore> second = makeStore();
        Counted counted(LocalStore::kEverything);

        QVERIFY(counted.binding.set(first.get()));
        // Setting the store already held returns false and calls nothing, hence the count of 1
        // below.
        QVERIFY(!counted.binding.set(first.get()));
        QCOMPARE(counted.calls, 1);
        QCOMPARE(counted.binding.data(), first.get());

        QVERIFY(counted.binding.set(second.get()));
        QCOMPARE(counted.calls, 2);
        // The first store is still alive and emitting, but is no longer held, so the count stays
        // at 2.
        Q_EMIT first->changed(LocalStore::kEverything);
        QCOMPARE(counted.calls, 2);
        Q_EMIT second->changed(LocalStore::kEverything);
        QCOMPARE(counted.calls, 3);

        // Null counts as a change too: it returns true and calls once, from 3 to 4.
        QVERIFY(counted.binding.set(nullptr));
        QCOMPARE(counted.calls, 4);
        Q_EMIT second->changed(LocalStore::kEverything);
        QCOMPARE(counted.calls, 4);
        QVERIFY(!counted.binding);
    }

    void letsGoOfADestroyedStore()
    {
        auto store = makeStore();
        Counted counted(LocalStore::kEverything);
        counted.binding.set(store.get());
        store.reset();
        QVERIFY(!counted.binding.data());
        // Another store may take its place, as a new one.
        const std::unique_ptr<LocalStore> next = makeStore();
        QVERIFY(counted.binding.set(next.get()));
        // One call for each set; the destruction in between made none.
        QCOMPARE(counted.calls, 2);
    }
};

QTEST_GUILESS_MAIN(TestStoreBinding)
#include "tst_store_binding.moc"
