// From the last keystroke to the first frame that shows the suggestion list, with the demo core answering
// "suggestions" at once and after 100 ms, next to the 300 ms pause plus the bare "suggestions" round trip measured
// in the same run; and a cached query, next to the frame a keystroke alone draws.
#include "catalog/search_input.h"
#include "common/store_records.h"
#include "core/native_repository.h"
#include "support/demo_core_control.h"
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Drives the search field of a real QML window with synthetic keys and prints latency figures per
// setting of the demo core's delay. main prepares the data directory and the repository, picks a
// query from the catalogue and loads the scene; Bench::round then takes one complete set of
// figures on a newly loaded field. Frames are timed by toFrame, while settle runs the event loop
// between steps so that leftovers of one step stay out of the next figure. The steps of a round
// build on each other: the cached figure needs the first query answered beforehand, and the bare
// one comes last because it changes the controller's suggestions.
constexpr int kRounds = 15;

// Polls the event loop instead of sleeping, so timers, replies and redraws keep being delivered
// while the time passes.
void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Walks the visual tree depth first through childItems, which can differ from the QObject tree. An
// item is tested before its children, so the outermost match on a branch wins; a null item or no
// match gives null.
QQuickItem *named(QQuickItem *item, const QString &name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    const auto children = item->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = named(child, name))
            return found;
    }
    return nullptr;
}

// Milliseconds from `act` to the first frame swapped once `ready` holds.
double toFrame(QQuickView &view, const std::function<void()> &act, const std::function<bool()> &ready)
{
    QElapsedTimer clock;
    double at = -1;
    // The lambda refers to locals of this call, so the connection has to be cut before returning.
    // The test of `at` keeps the first matching frame and ignores later ones.
    const auto swapped = QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
        if (at < 0 && ready())
            at = clock.nsecsElapsed() / 1e6;
    });
    clock.start();
    act();
    // Gives up after 5000 ms, in which case the result is still the initial -1.
    while (at < 0 && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    QObject::disconnect(swapped);
    return at;
}

// Types `text` key by key, as a keyboard would (QTest types into widgets only).
void typeText(QWindow *window, const QString &text)
{
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// All figures are in milliseconds. `typed` includes the field's debounce pause, whereas
// `roundTrip` is the query alone, which is why main adds the pause before comparing the two.
struct Round {
    double typed = 0;
    double roundTrip = 0;
    double cached = 0;
    double bare = 0;
};

class Bench
{
public:
    Bench(QQuickView &view, NativeRepository &repository) : m_view(view), m_repository(repository) {}

    Round round(const QString &first, const QString &second)
    {
        Round round;
        QObject *loader = m_view.rootObject()->property("loader").value<QObject *>();
        // A new field, so that its cache starts empty.
        loader->setProperty("active", false);
        // Switching the loader off and on makes it build a new item; the loop gets time after each
        // switch so that the lookup below meets the new field.
        settle(30);
        loader->setProperty("active", true);
        settle(60);
        auto *field = named(m_view.rootObject(), QStringLiteral("search-field"));
        auto *input = field->parentItem();
        auto *controller = input->findChild<SearchInput *>();
        field->forceActiveFocus();
        settle(30);
        // Hands back a predicate because toFrame evaluates it again at each swapped frame. The
        // inner lambda copies the pointers and the count, since `count` is gone once this outer
        // call returns.
        const auto showing = [input, controller](qsizetype count) {
            return [=] { return input->property("listShown").toBool() && controller->optionTexts().size() == count; };
        };
        const auto listed = [&](const QString &query) {
            return test::wait(m_repository.suggestions(query)).size();
        };

        // The expected list sizes are fetched before any key is typed, so these queries lie
        // outside the timed stretches.
        const qsizetype firstCount = listed(first);
        const qsizetype bothCount = listed(first + second);
        typeText(&m_view, first);
        // Long enough for the first query to be sent and answered: with a 300 ms pause and the 100
        // ms delay the answer is due after about 400 ms, inside the 500 ms waited here.
        settle(SearchInput::kDebounceMs + 200);
        // main passes a single character as `second`, so the clock starts right at the last
        // keystroke.
        round.typed = toFrame(m_view, [&] { typeText(&m_view, second); }, showing(bothCount));

        // Back to the first query, which the field has cached.
        round.cached = toFrame(m_view, [&] { QTest::keyClick(&m_view, Qt::Key_Backspace); }, showing(firstCount));

        // Asks the repository directly for the same text, without the field or its pause, under
        // the delay that applied to the typed figure.
        QElapsedTimer trip;
        trip.start();
        (void)test::wait(m_repository.suggestions(first + second));
        round.roundTrip = trip.nsecsElapsed() / 1e6;

        // A keystroke that asks for nothing: the bare redraw of the text.
        controller->setSuggestions({}, {});
        // Any redraw caused by the changed suggestions happens here, before the clock of the bare
        // keystroke starts.
        settle(30);
        const QString before = field->property("text").toString();
        round.bare = toFrame(m_view, [&] { typeText(&m_view, second); },
                             [&] { return field->property("text").toString() != before; });
        return round;
    }

private:
    QQuickView &m_view;
    NativeRepository &m_repository;
};

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before the first Quick window exists. The basic loop renders on the GUI
    // thread, so the frameSwapped handler in toFrame runs on the same thread as the code that
    // reads its result.
    qputenv("QSG_RENDER_LOOP", "basic");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication app(argc, argv);
    // Must come before the removal below: test mode redirects the standard paths, so the recursive
    // delete hits the test location and not the user's own application data.
    QStandardPaths::setTestModeEnabled(true);
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    DemoCoreControl::reset(4);
    NativeRepository repository;
    test::wait(repository.initialize());
    if (!DemoCoreControl::waitForMedia(300000))
        std::printf("the demo core's media did not finish; figures share the CPU with ffmpeg\n");

    // Two characters of a title the catalogue has, whose suggestions differ from those of the first alone, so
    // that going back to the cached first query changes what the list shows.
    const CatalogPage page = test::wait(repository.catalog(QStringLiteral("hongguo")));
    QString first;
    QString second;
    // For a title "ABCD" the queries are "A" and "AB", leaving `first` as "A" and `second` as "B".
    // The first title whose two answers are both non-empty and differ ends the search; if none
    // does, `first` stays empty and the run stops below.
    for (const Drama &drama : page.items) {
        if (drama.title.size() < 2)
            continue;
        const QStringList one = test::wait(repository.suggestions(drama.title.left(1)));
        const QStringList two = test::wait(repository.suggestions(drama.title.left(2)));
        if (!one.isEmpty() && !two.isEmpty() && one != two) {
            first = drama.title.left(1);
            second = drama.title.mid(1, 1);
            break;
        }
    }
    if (first.isEmpty()) {
        std::fprintf(stderr, "the demo catalogue gave no title to search for\n");
        return 1;
    }

    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    // Set before the source is loaded, so the root object has its repository from creation on.
    view.setInitialProperties({{QStringLiteral("repository"), QVariant::fromValue<QObject *>(&repository)}});
    view.setSource(QUrl::fromLocalFile(QStringLiteral(KAVELIN_BENCH_DIR "/SearchBench.qml")));
    if (view.status() != QQuickView::Ready) {
        for (const auto &error : view.errors())
            std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return 1;
    }
    view.resize(1280, 800);
    view.show();
    view.requestActivate();
    settle(800);

    Bench bench(view, repository);
    std::printf("search bench: 1280x800 window, light theme, %d rounds each, median (least) ms; query \"%s\" then \"%s\"\n",
                kRounds, qPrintable(first), qPrintable(first + second));
    std::printf("%-22s %17s %24s %8s %17s %17s %8s\n", "core answers", "keystroke to list", "baseline 300 + round trip",
                "ratio", "cached to list", "bare keystroke", "ratio");
    for (const int delay : {0, 100}) {
        DemoCoreControl::apply(Json{{"delays", Json{{"suggestions", delay}}}});
        (void)bench.round(first, second);
        std::vector<double> typed, baseline, cached, bare;
        for (int i = 0; i < kRounds; ++i) {
            const Round r = bench.round(first, second);
            typed.push_back(r.typed);
            // Computed rather than observed: a round trip of 104 ms with the 300 ms pause gives a
            // baseline of 404 ms.
            baseline.push_back(SearchInput::kDebounceMs + r.roundTrip);
            cached.push_back(r.cached);
            bare.push_back(r.bare);
        }
        const QString label = delay == 0 ? QStringLiteral("at once") : QStringLiteral("after %1 ms").arg(delay);
        // The ratios divide medians, not single rounds: 330 ms typed against a baseline of 300 ms
        // prints 1.10x.
        std::printf("%-22s %9.1f (%5.1f) %16.1f (%5.1f) %7.2fx %9.1f (%5.1f) %9.1f (%5.1f) %7.2fx\n",
                    qPrintable(label), bench::median(typed), bench::least(typed), bench::median(baseline), bench::least(baseline),
                    bench::median(typed) / bench::median(baseline), bench::median(cached), bench::least(cached), bench::median(bare), bench::least(bare),
                    bench::median(cached) / bench::median(bare));
    }
    DemoCoreControl::apply(Json{{"delays", Json{{"suggestions", 0}}}});
    return 0;
}
