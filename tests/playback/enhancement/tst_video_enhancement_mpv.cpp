/*
 * Tests the layer between the player and libmpv in three parts: turning node trees into QVariants,
 * reading and changing a real player core, and passing output sizes to a video surface. The
 * decoder gets trees built by hand, so it can be shown malformed ones. The core tests run on an
 * actual MpvPlayer, which must be initialised before it is used. The size tests use a fake surface
 * that holds every request back until the test declares it ready, which makes the order of waiting
 * and closing visible.
 */
#include "core/completion.h"
#include "playback/engine/mpv_player.h"
#include "playback/engine/mpv_node.h"
#include "playback/enhancement/video_enhancement_mpv.h"
#include "playback/engine/video_output_size.h"
#include "support/test_support.h"

#include <mpv/client.h>

#include <QObject>
#include <QTest>

#include <clocale>
#include <deque>
#include <vector>

namespace {

// Hand-built libmpv node trees; everything they point to lives as long as the tree.
struct Nodes {
    // Deques, because adding at the end leaves earlier elements where they are. In a vector,
    // growth would move them and the pointers already stored in nodes would dangle.
    std::deque<mpv_node_list> lists;
    std::deque<std::vector<mpv_node>> items;
    std::deque<std::vector<char *>> keys;

    // Nodes passed in are copied, but the lists they point to stay in this object, so a nested
    // tree is built from the inside out. For a map, give one name per value: the count is taken
    // from the values alone.
    mpv_node list(mpv_format format, std::vector<mpv_node> values, std::vector<char *> names = {})
    {
        // The values are moved into place first, and only then is their address taken.
        auto &stored = items.emplace_back(std::move(values));
        auto &list = lists.emplace_back();
        list.num = int(stored.size());
        list.values = stored.data();
        if (format == MPV_FORMAT_NODE_MAP)
            list.keys = keys.emplace_back(std::move(names)).data();
        mpv_node node{};
        node.format = format;
        node.u.list = &list;
        return node;
    }
};

mpv_node integer(int64_t value)
{
    mpv_node node{};
    node.format = MPV_FORMAT_INT64;
    node.u.int64 = value;
    return node;
}

// The string is not copied and must outlive the node. The cast is needed because libmpv declares
// the member as char *. A null pointer is passed on as it is, which one test relies on.
mpv_node text(const char *value)
{
    mpv_node node{};
    node.format = MPV_FORMAT_STRING;
    node.u.string = const_cast<char *>(value);
    return node;
}

// A video output whose readiness the test decides; it counts the sizes asked of it.
class FakeSurface : public QObject, public VideoOutputSurface
{
public:
    QObject *surfaceObject() override { return this; }
    // Stays suspended until makeReady(). The completion is copied into the coroutine, so the
    // member is not read again after the wait.
    QCoro::Task<> surfaceReady() override
    {
        const Completion<void> ready = m_ready;
        co_await ready;
    }
    // Keeps every request in order, including std::nullopt and repeats, so the tests can tell how
    // often the surface was asked.
    void setRenderSize(std::optional<QSize> size) override { asked.push_back(size); }
    std::optional<QSize> renderedSize() const override { return rendered; }

    void makeReady() { m_ready.resolve(); }

    std::vector<std::optional<QSize>> asked;
    // Set by the test and independent of the requests: asking for a size does not change it.
    std::optional<QSize> rendered;

private:
    Completion<void> m_ready;
};

} // namespace

class TestVideoEnhancementMpv : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // libmpv refuses to create a core unless LC_NUMERIC is "C". On Unix the Qt application object
    // takes the locale from the environment, so this has to come after it is built, as it does
    // here.
    void initTestCase() { std::setlocale(LC_NUMERIC, "C"); }

    void decodesPlainValues()
    {
        Nodes nodes;
        mpv_node flag{};
        flag.format = MPV_FORMAT_FLAG;
        // Any non-zero flag must become true; 2 would show up if the number were passed through.
        flag.u.flag = 2;
        mpv_node number{};
        number.format = MPV_FORMAT_DOUBLE;
        number.u.double_ = 1.5;
        // Writable arrays, because libmpv's key list holds char * and string literals are const.
        char w[] = "w";
        char desc[] = "desc";
        char on[] = "on";
        const mpv_node map = nodes.list(MPV_FORMAT_NODE_MAP, {integer(1920), text("RAVU"), flag},
                                        {w, desc, on});
        // The map inside the array makes the decoder call for nested nodes as well as plain ones.
        const mpv_node root = nodes.list(MPV_FORMAT_NODE_ARRAY, {map, number, text("文字")});
        const QVariantList expected{
            QVariantMap{{"w", qlonglong(1920)}, {"desc", QStringLiteral("RAVU")}, {"on", true}}, 1.5,
            QStringLiteral("文字")};
        QCOMPARE(decodeMpvNode(root), QVariant(expected));
    }

    void refusesWhatLibmpvNeverSendsSafely()
    {
        Nodes nodes;
        // 16,384 items pass, one more is none.
        QCOMPARE(decodeMpvNode(nodes.list(MPV_FORMAT_NODE_ARRAY, std::vector<mpv_node>(16'384, integer(1))))
                     .toList()
                     .size(),
                 16'384);
        QVERIFY(!decodeMpvNode(nodes.list(MPV_FORMAT_NODE_ARRAY, std::vector<mpv_node>(16'385, integer(1))))
                     .isValid());

        // Eleven levels below the root: the innermost list is none, the ten above it stay.
        mpv_node nested = nodes.list(MPV_FORMAT_NODE_ARRAY, {integer(7)});
        // Eleven wraps around [7] make twelve lists. With the root at depth 0, [7] is at depth 11.
        for (int level = 0; level < 11; ++level)
            nested = nodes.list(MPV_FORMAT_NODE_ARRAY, {nested});
        QVariant value = decodeMpvNode(nested);
        // Ten steps down from the root lead to the list at depth 10, the deepest one that is kept.
        for (int level = 0; level < 10; ++level) {
            QCOMPARE(value.toList().size(), 1);
            value = value.toList().first();
        }
        // The refused list leaves an invalid value in its place, so its parent still has one item.
        QCOMPARE(value.toList().size(), 1);
        QVERIFY(!value.toList().first().isValid());

        // Null pointers.
        QVERIFY(!decodeMpvNode(text(nullptr)).isValid());
        // Zero initialisation leaves the list pointer null although the format promises a map.
        mpv_node noList{};
        noList.format = MPV_FORMAT_NODE_MAP;
        QVERIFY(!decodeMpvNode(noList).isValid());
        // The count still says 1 while the values are gone, so the count alone cannot be relied
        // on.
        mpv_node noValues = nodes.list(MPV_FORMAT_NODE_ARRAY, {integer(1)});
        noValues.u.list->values = nullptr;
        QVERIFY(!decodeMpvNode(noValues).isValid());
        mpv_node negative = nodes.list(MPV_FORMAT_NODE_ARRAY, {});
        negative.u.list->num = -1;
        QVERIFY(!decodeMpvNode(negative).isValid());
        char kept[] = "kept";
        mpv_node noKeys = nodes.list(MPV_FORMAT_NODE_MAP, {integer(1)}, {kept});
        noKeys.u.list->keys = nullptr;
        QVERIFY(!decodeMpvNode(noKeys).isValid());
        // Only the pair with the null key is dropped. The second value keeps its own key, so the
        // result is {"kept": 2}, not an invalid value.
        const mpv_node nullKey = nodes.list(MPV_FORMAT_NODE_MAP, {integer(1), integer(2)}, {nullptr, kept});
        QCOMPARE(decodeMpvNode(nullKey), QVariant(QVariantMap{{"kept", qlonglong(2)}}));
        // An empty map needs no keys.
        mpv_node emptyMap = nodes.list(MPV_FORMAT_NODE_MAP, {});
        // Unlike the map without keys above, this one has a count of 0, so null pointers are
        // acceptable and the result is a valid, empty map.
        emptyMap.u.list->keys = nullptr;
        emptyMap.u.list->values = nullptr;
        QCOMPARE(decodeMpvNode(emptyMap), QVariant(QVariantMap{}));
        // A zeroed node has the format MPV_FORMAT_NONE.
        mpv_node none{};
        QVERIFY(!decodeMpvNode(none).isValid());
    }

    void worksOnThePlayersOwnCore()
    {
        MpvPlayer player;
        VideoEnhancementMpv mpv(&player);
        test::wait(mpv.initialize());

        // The second path has non-ASCII characters, to show that names survive the way to libmpv
        // and back.
        const QStringList shaders{QStringLiteral("/tmp/a.glsl"), QStringLiteral("/tmp/目录/b.hook")};
        mpv.setStrings(shaders);
        QCOMPARE(mpv.read(QStringLiteral("glsl-shaders")).toStringList(), shaders);
        // An empty list clears the property. It must read back as a list with no items, not as the
        // invalid value an unknown property gives below.
        mpv.setStrings({});
        const QVariant empty = mpv.read(QStringLiteral("glsl-shaders"));
        QCOMPARE(empty.typeId(), QMetaType::QVariantList);
        QVERIFY(empty.toList().isEmpty());

        mpv.set(QStringLiteral("scale"), QStringLiteral("spline36"));
        QCOMPARE(mpv.read(QStringLiteral("scale")), QVariant(QStringLiteral("spline36")));
        QVERIFY(!mpv.read(QStringLiteral("no-such-property")).isValid());
        // "@probe:" is mpv's syntax for labelling a filter. The label comes back as a field of the
        // first filter's map.
        mpv.command({QStringLiteral("vf"), QStringLiteral("add"), QStringLiteral("@probe:lavfi=[hflip]")});
        QCOMPARE(mpv.read(QStringLiteral("vf")).toList().first().toMap().value(QStringLiteral("label")),
                 QVariant(QStringLiteral("probe")));

        try {
            mpv.set(QStringLiteral("no-such-property"), QStringLiteral("1"));
            // QFAIL returns from the test, so a set that is wrongly accepted cannot slip past the
            // checks in the handler.
            QFAIL("a refused set must raise");
        } catch (const VideoEnhancementFailure &failure) {
            // A failed set names the property, while a failed command names its first word, here
            // "vf".
            QCOMPARE(failure.operation(), QStringLiteral("no-such-property"));
            QCOMPARE(failure.code(), int(MPV_ERROR_PROPERTY_NOT_FOUND));
            QCOMPARE(failure.message(),
                     QStringLiteral("VideoEnhancementFailure(no-such-property, %1)").arg(MPV_ERROR_PROPERTY_NOT_FOUND));
        }
        try {
            mpv.command({QStringLiteral("vf"), QStringLiteral("add"), QStringLiteral("@x:no-such-filter")});
            QFAIL("a refused command must raise");
        } catch (const VideoEnhancementFailure &failure) {
            QCOMPARE(failure.operation(), QStringLiteral("vf"));
            // libmpv's error codes are negative. Only the sign is checked, so the test does not
            // depend on which code a bad filter gives.
            QVERIFY(failure.code() < 0);
        }
    }

    void everyAccessEndsWithTheCore_data()
    {
        QTest::addColumn<bool>("closeAccess");
        QTest::newRow("closed") << true;
        QTest::newRow("player disposed") << false;
    }

    void everyAccessEndsWithTheCore()
    {
        QFETCH(bool, closeAccess);
        MpvPlayer player;
        VideoEnhancementMpv mpv(&player);
        test::wait(mpv.initialize());
        // Closing the access and disposing of the player must look the same to a caller
        // afterwards.
        if (closeAccess)
            mpv.close();
        else
            player.dispose();
        // True only for the failure that reports the end of the core. An access that succeeds
        // gives false, as does a failure with another operation. The code 0 sets it apart from
        // libmpv's own negative errors.
        const auto disposed = [](const std::function<void()> &access) {
            try {
                access();
            } catch (const VideoEnhancementFailure &failure) {
                return failure.operation() == QStringLiteral("disposed") && failure.code() == 0;
            }
            return false;
        };
        QVERIFY(disposed([&] { (void)mpv.read(QStringLiteral("pause")); }));
        QVERIFY(disposed([&] { mpv.set(QStringLiteral("pause"), QStringLiteral("yes")); }));
        QVERIFY(disposed([&] { mpv.setStrings({}); }));
        QVERIFY(disposed([&] { mpv.command({QStringLiteral("stop")}); }));
        // The core cannot be brought back: initialising again fails like any other access.
        QVERIFY(disposed([&] { test::wait(mpv.initialize()); }));
    }

    void outputSizeIsAskedOncePerRoundedSize()
    {
        FakeSurface surface;
        VideoOutputSizeAdapter adapter(&surface);
        // Both wait for the same preparation.
        QCoro::Task<> first = adapter.setTarget(QSizeF(1919.6, 1080.4));
        // Rounded to whole pixels, 1919.6 × 1080.4 and 1920.4 × 1079.5 are both 1920 × 1080, so
        // the second call has nothing new to ask.
        QCoro::Task<> second = adapter.setTarget(QSizeF(1920.4, 1079.5));
        // No size may reach the surface before it is ready.
        QVERIFY(surface.asked.empty());
        surface.makeReady();
        test::wait(std::move(first));
        test::wait(std::move(second));
        QCOMPARE(surface.asked, (std::vector<std::optional<QSize>>{QSize(1920, 1080)}));

        test::wait(adapter.setTarget(std::nullopt));
        // Unlike a repeated size, a repeated std::nullopt is passed on again, so the list below
        // has two in a row.
        test::wait(adapter.setTarget(std::nullopt));
        test::wait(adapter.setTarget(QSizeF(1280, 720)));
        QCOMPARE(surface.asked, (std::vector<std::optional<QSize>>{QSize(1920, 1080), std::nullopt, std::nullopt,
                                                                    QSize(1280, 720)}));

        // The size was asked for but nothing has been rendered yet: the adapter reports what the
        // surface says, not the last target.
        QVERIFY(!adapter.actualSize());
        surface.rendered = QSize(1280, 720);
        QCOMPARE(adapter.actualSize(), std::optional<QSize>(QSize(1280, 720)));

        test::wait(adapter.close());
        // After closing, a new target still completes without error but is dropped, so the count
        // stays at the four requests above.
        test::wait(adapter.setTarget(QSizeF(640, 360)));
        QCOMPARE(surface.asked.size(), std::size_t(4));
    }

    void closeWaitsForThePreparation()
    {
        FakeSurface surface;
        VideoOutputSizeAdapter adapter(&surface);
        QCoro::Task<> ready = adapter.initialize();
        // Closing starts while the preparation is still suspended, so it must not be finished on
        // the next line.
        QCoro::Task<> closing = adapter.close();
        QVERIFY(!closing.isReady());
        surface.makeReady();
        test::wait(std::move(closing));
        test::wait(std::move(ready));
        // Closing does not send a resetting request either: a surface that was never given a
        // target is left alone.
        QVERIFY(surface.asked.empty());
    }
};

QTEST_GUILESS_MAIN(TestVideoEnhancementMpv)
#include "tst_video_enhancement_mpv.moc"
