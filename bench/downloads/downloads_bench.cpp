// One poll of the download list over the demo core's made-up jobs (5,000 and 20,000): the longest slice of UI
// thread time it takes (the reply taken, the collections, the rows and their diff) and its whole time, without
// and with a search, next to `downloads()` alone in the same run; and the page's part of a store reload of an
// unchanged record, which the media library's automatic export makes every 8 s.
#include "common/rounds.h"
#include "common/store_records.h"
#include "core/clock.h"
#include "core/completion.h"
#include "core/native_repository.h"
#include "media/downloads_screen.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/memory_preferences.h"
#include "support/scopes.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace {

// The longest single event the UI thread handled since `start`: each step of a coroutine resumed on the loop is
// one event, so this is the longest stretch the poll keeps the loop from drawing.
class SlicingApplication final : public QGuiApplication
{
public:
    using QGuiApplication::QGuiApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth > 0)
            return QGuiApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer timer;
        timer.start();
        const bool handled = QGuiApplication::notify(receiver, event);
        m_longest = std::max(m_longest, double(timer.nsecsElapsed()) / 1e6);
        --m_depth;
        return handled;
    }

    void start() { m_longest = 0; }
    [[nodiscard]] double stopMs() const { return m_longest; }

private:
    int m_depth = 0;
    double m_longest = 0;
};

using SliceMeter = SlicingApplication;

constexpr int kRounds = 15;

struct Figures {
    std::vector<double> totalMs;
    std::vector<double> sliceMs;

    void print(const char *name, double baseline) const
    {
        const double best = *std::min_element(totalMs.begin(), totalMs.end());
        std::printf("  %-34s whole %8.2f ms (median %8.2f, %.2fx)   longest slice %6.2f ms (median %6.2f)\n", name,
                    best, bench::median(totalMs), best / baseline, *std::min_element(sliceMs.begin(), sliceMs.end()),
                    bench::median(sliceMs));
    }
};

void measure(Figures &figures, SliceMeter &slicer, QCoro::Task<> task)
{
    QElapsedTimer timer;
    timer.start();
    slicer.start();
    test::wait(std::move(task));
    figures.sliceMs.push_back(slicer.stopMs());
    figures.totalMs.push_back(double(timer.nsecsElapsed()) / 1e6);
}

QCoro::Task<> busyAfterWait()
{
    Completion<void> later;
    QTimer::singleShot(0, [later]() mutable { later.resolve(); });
    co_await later;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5) {
    }
}

QCoro::Task<> listOnly(NativeRepository *repository)
{
    (void)co_await repository->downloads();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    SlicingApplication app(argc, argv);
    // No poll of its own between the measured ones.
    test::ManualClockScope clock;
    QTemporaryDir data;
    DemoCoreControl::reset();
    (void)DemoCoreControl::data(Json{{"action", "initialize"}, {"directory", data.path().toStdString()}});
    LocalStore store(test::administratorRecord(Json::object({{"forceLogin", false}})));
    NativeRepository repository;
    repository.setStore(&store);
    test::wait(repository.initialize());

    for (const int count : {5000, 20000}) {
        DemoCoreControl::apply(Json{{"syntheticJobs", count}});
        DownloadsScreen screen;
        screen.setRepository(&repository);
        screen.setStore(&store);
        screen.open();
        test::wait(screen.refreshJobs());
        while (screen.loading())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Three collections open, as a user looking at them would have.
        for (int i = 0; i < 3 && i < screen.collections().size(); ++i)
            screen.toggleExpanded(screen.collections().at(i).drama().id);
        std::printf("%d jobs, %lld collections, %d rows\n", count, static_cast<long long>(screen.collections().size()),
                    screen.rows()->count());

        SliceMeter &slicer = app;
        Figures alone;
        Figures poll;
        Figures searched;
        Figures reloadWithPage;
        Figures reloadAlone;
        Figures sanity;
        measure(sanity, slicer, busyAfterWait());
        std::printf("sanity: 5 ms after a wait, slice %.2f ms\n", sanity.sliceMs.front());
        for (int round = 0; round < kRounds; ++round) {
            measure(alone, slicer, listOnly(&repository));
            measure(poll, slicer, screen.refreshJobs());
            screen.setSearch(QStringLiteral("总裁 甜宠"));
            measure(searched, slicer, screen.refreshJobs());
            screen.setSearch(QString());
            measure(reloadWithPage, slicer, store.reload());
        }
        screen.close();
        for (int round = 0; round < kRounds; ++round)
            measure(reloadAlone, slicer, store.reload());

        const double baseline = *std::min_element(alone.totalMs.begin(), alone.totalMs.end());
        alone.print("downloads() alone", baseline);
        poll.print("poll", baseline);
        searched.print("poll with a search", baseline);
        const double reloadBaseline = *std::min_element(reloadAlone.totalMs.begin(), reloadAlone.totalMs.end());
        reloadAlone.print("store reload, no page", reloadBaseline);
        reloadWithPage.print("store reload, page open", reloadBaseline);
    }
    return 0;
}
