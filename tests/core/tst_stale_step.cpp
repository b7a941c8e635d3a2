#include "core/stale_step.h"
#include "core/store_access.h"

#include <QTest>

#include <memory>

namespace {

// A store that is an object, as the real one is, so that its going away can be seen.
class EpochStore : public QObject, public StoreAccess
{
public:
    qint64 epoch = 3;

    [[nodiscard]] bool locked() const override { return false; }
    [[nodiscard]] bool blocked() const override { return false; }
    [[nodiscard]] qint64 profileEpoch() const override { return epoch; }
    [[nodiscard]] bool allowsSource(const QString &) const override { return true; }
    [[nodiscard]] bool canDownload() const override { return true; }
    [[nodiscard]] bool activeProfileIsAdmin() const override { return true; }
};

class Owner : public QObject
{
public:
    StepCounter loads;
};

} // namespace

class TestStaleStep : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A step holds until whatever it captured moves: a later step, a supersede, the user's epoch, the owner or
    // the store going away. Joining the step under way does not supersede it.
    void aStepHoldsUntilWhatItCapturedMoves_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addColumn<bool>("holds");
        QTest::addColumn<bool>("userHolds");
        QTest::newRow("nothing moved") << QString() << true << true;
        QTest::newRow("a later step") << QStringLiteral("next") << false << true;
        QTest::newRow("superseded") << QStringLiteral("supersede") << false << true;
        QTest::newRow("joined") << QStringLiteral("join") << true << true;
        QTest::newRow("another user") << QStringLiteral("epoch") << false << false;
        QTest::newRow("owner gone") << QStringLiteral("owner") << false << false;
        QTest::newRow("store gone") << QStringLiteral("store") << false << false;
    }

    void aStepHoldsUntilWhatItCapturedMoves()
    {
        QFETCH(QString, then);
        QFETCH(bool, holds);
        QFETCH(bool, userHolds);
        auto owner = std::make_unique<Owner>();
        auto store = std::make_unique<EpochStore>();
        const StaleStepGuard step = StaleStepGuard::begin(owner.get(), owner->loads, store.get());
        QVERIFY(step.holds());
        if (then == QStringLiteral("next"))
            (void)owner->loads.next();
        else if (then == QStringLiteral("supersede"))
            owner->loads.supersede();
        else if (then == QStringLiteral("join"))
            QVERIFY(StaleStepGuard::join(owner.get(), owner->loads, store.get()).holds());
        else if (then == QStringLiteral("epoch"))
            ++store->epoch;
        else if (then == QStringLiteral("owner"))
            owner.reset();
        else if (then == QStringLiteral("store"))
            store.reset();
        QCOMPARE(step.holds(), holds);
        QCOMPARE(bool(step), holds);
        QCOMPARE(step.ownerAndUserHold(), userHolds);
    }

    // A hand-off's step holds to the epoch it was made in, not to the store's when it arrives.
    void aStepCanHoldToAnEarlierEpoch()
    {
        Owner owner;
        EpochStore store;
        const StaleStepGuard handed = StaleStepGuard::of(&owner, &store).atEpoch(2);
        QVERIFY(!handed.holds());
        store.epoch = 2;
        QVERIFY(handed.holds());
        QCOMPARE(handed.epoch(), 2);
    }

    // Without an owner or a store only the counter is asked; an empty guard holds nothing back.
    void whatWasNotGivenIsNotAsked()
    {
        StepCounter counter;
        const StaleStepGuard step = StaleStepGuard::begin(nullptr, counter);
        QVERIFY(step.holds());
        counter.supersede();
        QVERIFY(!step.holds());
        QVERIFY(StaleStepGuard().holds());
    }
};

QTEST_GUILESS_MAIN(TestStaleStep)
#include "tst_stale_step.moc"
