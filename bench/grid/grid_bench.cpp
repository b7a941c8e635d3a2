// Scrolls a remote-control grid of 5,000 drama tiles with generated covers from top to bottom and prints the
// frames rendered, the slow frames and the memory, next to a plain grid of rectangles scrolled the same way.
// The two walks take turns in short stretches, so that load from elsewhere on the machine falls on both alike.
#include "ui/cover_image_cache.h"
#include "core/drama.h"

#include "support/fake_repository.h"

#include <QAbstractListModel>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <vector>

namespace {

constexpr int kDramas = 5000;
// Fewer files than dramas, so five dramas share each cover: drama 2345 gets file 345.
constexpr int kCoverFiles = 1000;
constexpr qreal kStepPerFrame = 90;
// Must be a multiple of 4, at least 4: main takes a memory reading after each kStretches / 4
// stretches, and the report prints four.
constexpr int kStretches = 8;
// Left out of the timing figures once per walk, not once per stretch, because summary() skips them
// at the front of the whole frame list.
constexpr int kFirstScreenFrames = 10;
// A display at 60 frames per second allows 16.7 ms for a frame; the limit below is two such
// frames.
constexpr double kSlowMs = 16.7;
constexpr double kVerySlowMs = 33.3;

class DramaModel : public QAbstractListModel
{
public:
    explicit DramaModel(QList<Drama> dramas) : m_dramas(std::move(dramas)) {}
    // A flat list: items have no children, so a valid parent gets 0 rows.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_dramas.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid())
            return {};
        if (role == Qt::UserRole)
            return QVariant::fromValue(m_dramas.at(index.row()));
        if (role == Qt::UserRole + 1)
            return m_dramas.at(index.row()).id;
        return {};
    }
    // These names are what the QML delegates bind to, and the role numbers must stay in step with
    // the ones data() tests.
    QHash<int, QByteArray> roleNames() const override { return {{Qt::UserRole, "drama"}, {Qt::UserRole + 1, "dramaId"}}; }

private:
    QList<Drama> m_dramas;
};

// The fake repository records every call; over a walk of 5,000 tiles that list is the bench's own growth.
class CoverFiles : public FakeRepository
{
public:
    QCoro::Task<QString> cover(Drama drama, bool force = false) override
    {
        // Clearing before the base call, not after, still leaves the latest call recorded while
        // the list stays short.
        coverCalls.clear();
        return FakeRepository::cover(std::move(drama), force);
    }
};

// Returns the number that follows the field name, in the kB the kernel reports, or -1 when the
// file can't be opened or has no such line. Pass the name with its colon: "VmRSS:" on a line
// "VmRSS:   51200 kB" gives 51200.
qint64 statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

double nowMs()
{
    // The monotonic clock isn't moved by changes to the system time, so differences between two
    // readings stay valid.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The UI thread's CPU time and the time it sat runnable waiting for a CPU (taken by other programs).
struct ThreadTimes {
    double cpuMs = 0;
    double waitMs = 0;
};

// Both values are running totals for the calling thread, so they mean something only as the
// difference of two readings taken on the same thread. onSwapped() takes one per swap.
ThreadTimes threadTimes()
{
    ThreadTimes times;
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    times.cpuMs = ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
    // The kernel brings the wait up to date at each switch, which is precise enough across a frame.
    if (FILE *file = std::fopen("/proc/thread-self/schedstat", "r")) {
        unsigned long long run = 0;
        unsigned long long wait = 0;
        // The file gives nanoseconds run, then nanoseconds waited. If it can't be opened or
        // parsed, waitMs stays 0 and a frame's whole wall time counts as busy.
        if (std::fscanf(file, "%llu %llu", &run, &wait) == 2)
            times.waitMs = wait / 1e6;
        std::fclose(file);
    }
    return times;
}

// One frame, from the swap before it to its own swap.
struct Frame {
    double wallMs = 0;
    double cpuMs = 0;  // UI thread CPU time over the frame
    double waitMs = 0; // UI thread time spent runnable but not running
};

// Building, showing and releasing delegates on their own, away from the scrolling: per delegate, the median
// over the rounds.
struct BuildCost {
    double buildMs = 0;
    double frameMs = 0;
    double releaseMs = 0;
};

struct Summary {
    // Counts the first-screen frames too, unlike the slow-frame counts, median, p99 and mean
    // below.
    int frames = 0;
    int over16 = 0;
    int over33 = 0;
    int over33Busy = 0; // over 33 ms even without the time the UI thread waited for a CPU
    double worstMs = 0;
    double medianMs = 0;
    double p99Ms = 0;
    double meanCpuMs = 0;
    double seconds = 0;
};

// One window with one grid. Call show() first: it finds the scrolling item and its range, which
// scrollTo() relies on. The measuring methods then show the window and hide it again when they
// end, so the two walks don't draw at the same time. scrollTo() takes rising fractions, and
// summary() reads the frames gathered so far.
class Walk
{
public:
    Walk(const char *name, bool tiles, const QVariantMap &properties) : m_name(name), m_tiles(tiles)
    {
        m_view.engine()->addImportPath(QStringLiteral("qrc:/"));
        QVariantMap initial = properties;
        initial.insert(QStringLiteral("tiles"), tiles);
        // Initial properties must be set before setSource(), which creates the root object with
        // them.
        m_view.setInitialProperties(initial);
        m_view.setSource(QUrl::fromLocalFile(QStringLiteral(KAVELIN_BENCH_DIR "/GridBench.qml")));
        // A local file loads at once, so the status can be tested here. Without a root object
        // nothing can be measured, hence the exit.
        if (m_view.status() != QQuickView::Ready) {
            for (const auto &error : m_view.errors())
                std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
            std::exit(1);
        }
        m_view.resize(1280, 800);
        // Noted directly in the emitting thread, at the moment rendering ends. A queued call would
        // arrive late and shorten the finishing time that drawCost() derives from it.
        QObject::connect(&m_view, &QQuickWindow::afterRendering, &m_view, [this] { m_rendered = nowMs(); },
                         Qt::DirectConnection);
        QObject::connect(&m_view, &QQuickWindow::frameSwapped, &m_view, [this] { onSwapped(); });
    }

    [[nodiscard]] const char *name() const { return m_name; }
    [[nodiscard]] bool done() const { return m_done; }
    [[nodiscard]] const std::vector<Frame> &frames() const { return m_frames; }
    [[nodiscard]] double seconds() const { return m_seconds; }

    void show()
    {
        m_view.show();
        // Gives the grid time to lay itself out, so that the content height read below is settled.
        settle(1000);
        m_flick = m_view.rootObject()->property("view").value<QQuickItem *>();
        // At the top of a flickable, contentY is originY less the top margin, so the start can be
        // negative. With origin 0, margins of 20 and 30, content 10,000 high and a view of 800,
        // the walk runs from -20 to 9,230.
        m_start = m_flick->property("originY").toReal() - m_flick->property("topMargin").toReal();
        m_end = m_start + m_flick->property("contentHeight").toReal() + m_flick->property("topMargin").toReal()
                + m_flick->property("bottomMargin").toReal() - m_flick->height();
        m_view.hide();
    }

    // Builds `count` delegates at once (items a screen and a half's worth), shows them for one frame and
    // deletes them, `rounds` times over fresh dramas.
    BuildCost buildCost(const QList<Drama> &dramas, int rounds, int count)
    {
        // The settling keeps the work of showing the window out of the first round.
        m_view.show();
        settle(300);
        QObject *root = m_view.rootObject();
        auto *component = root->property("delegate").value<QQmlComponent *>();
        auto *stage = root->property("stageItem").value<QQuickItem *>();
        const DramaGridLayoutView layout(root);
        std::vector<double> build;
        std::vector<double> frame;
        std::vector<double> release;
        for (int round = 0; round < rounds; ++round) {
            std::vector<QObject *> made;
            const double started = nowMs();
            for (int i = 0; i < count; ++i) {
                // Numbers run on across rounds: with 48 per round, item 5 of round 2 is 101. The
                // 25 rounds use 1,200 of the 5,000 dramas, so none comes twice; the modulo below
                // covers larger counts.
                const int index = round * count + i;
                // Fills the stage row by row as the grid would: with 6 columns, item 13 lands in
                // column 1 of row 2, both counted from 0.
                QVariantMap initial{{QStringLiteral("x"), (i % layout.columns) * layout.pitchX},
                                    {QStringLiteral("y"), (i / layout.columns) * layout.pitchY}};
                // The two delegates take different input: a tile needs its drama, a plain
                // rectangle just its index.
                if (m_tiles)
                    initial.insert(QStringLiteral("drama"), QVariant::fromValue(dramas.at(index % dramas.size())));
                else
                    initial.insert(QStringLiteral("index"), index);
                // The creation context lets the delegate see the ids and properties of the QML
                // file it was declared in.
                QObject *object = component->createWithInitialProperties(initial, component->creationContext());
                // The visual parent is what gets the item drawn. It doesn't own the object, so the
                // round deletes what it made.
                qobject_cast<QQuickItem *>(object)->setParentItem(stage);
                made.push_back(object);
            }
            const double built = nowMs();
            // Set by the next swap. The handler refers to this local, so it is disconnected before
            // the round ends.
            bool swapped = false;
            const auto connection = QObject::connect(&m_view, &QQuickWindow::frameSwapped, &m_view, [&] { swapped = true; });
            m_view.update();
            while (!swapped)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            QObject::disconnect(connection);
            const double shown = nowMs();
            for (QObject *object : made)
                object->deleteLater();
            // deleteLater() only posts an event. Sending those events here makes the deletions
            // happen between the two clock readings instead of later in the event loop.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            const double released = nowMs();
            // Spread over the batch: 48 delegates built in 96 ms count as 2 ms each.
            build.push_back((built - started) / count);
            frame.push_back((shown - built) / count);
            release.push_back((released - shown) / count);
            // Let the covers asked for land before the next round.
            settle(200);
        }
        m_view.hide();
        // Sorts its own copy and takes the middle, the upper one of two for an even count. Needs
        // at least one round.
        const auto median = [](std::vector<double> values) {
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        return {median(build), median(frame), median(release)};
    }

    // Redraws the screen as it stands, `count` times: what drawing the grid costs without any scrolling.
    // Returns the median frame time (swap to swap) and the median time spent finishing the frame.
    std::pair<double, double> drawCost(int count)
    {
        m_view.show();
        settle(300);
        std::vector<double> frames;
        std::vector<double> swaps;
        // Zero means no swap yet. The first swap only sets the clock, so `count` intervals take
        // count + 1 swaps.
        double last = 0;
        const auto connection = QObject::connect(&m_view, &QQuickWindow::frameSwapped, &m_view, [&] {
            const double now = nowMs();
            if (last > 0) {
                frames.push_back(now - last);
                // From the end of rendering to the swap, the part of the frame in which the
                // drawing is finished and presented.
                swaps.push_back(now - m_rendered);
            }
            last = now;
            // Nothing in a still scene asks for another frame, so each swap has to request the
            // next or the loop below would not end.
            if (int(frames.size()) < count)
                m_view.update();
        });
        m_view.update();
        while (int(frames.size()) < count)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QObject::disconnect(connection);
        m_view.hide();
        std::sort(frames.begin(), frames.end());
        std::sort(swaps.begin(), swaps.end());
        // Each median is taken from its own sorted list, so the two need not come from the same
        // frame. `count` must be above 0.
        return {frames[frames.size() / 2], swaps[swaps.size() / 2]};
    }

    // Scrolls on until `fraction` of the way (0..1] has been covered, one step per frame.
    void scrollTo(double fraction)
    {
        m_view.show();
        settle(300);
        // Measured from the start of the whole walk, not from the present position: 0.5 of -20 to
        // 9,230 is 4,605. The grid stays where the last stretch left it, so this one covers only
        // the part in between.
        m_until = m_start + fraction * (m_end - m_start);
        m_running = true;
        m_first = true;
        QElapsedTimer total;
        total.start();
        // Asks for the first swap; from then on onSwapped() moves the grid, and each move brings
        // the next frame. It clears m_running at the target, which ends this loop.
        m_view.update();
        while (m_running)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // Adds up over the stretches and leaves out the settling before and after.
        m_seconds += total.elapsed() / 1000.0;
        settle(100);
        m_view.hide();
    }

    [[nodiscard]] Summary summary() const
    {
        Summary s;
        s.frames = int(m_frames.size());
        s.seconds = m_seconds;
        std::vector<double> walls;
        double cpu = 0;
        // With ten frames or fewer nothing is left to measure, and the times and counts stay 0.
        for (size_t i = kFirstScreenFrames; i < m_frames.size(); ++i) {
            const Frame &f = m_frames[i];
            s.over16 += f.wallMs > kSlowMs;
            s.over33 += f.wallMs > kVerySlowMs;
            // Takes off the time other programs held the CPU: a 40 ms frame with 10 ms of waiting
            // is over 33 ms, but not a busy one.
            s.over33Busy += f.wallMs - f.waitMs > kVerySlowMs;
            s.worstMs = std::max(s.worstMs, f.wallMs);
            walls.push_back(f.wallMs);
            cpu += f.cpuMs;
        }
        if (!walls.empty()) {
            std::sort(walls.begin(), walls.end());
            s.medianMs = walls[walls.size() / 2];
            // The value that about 99 in 100 frames don't exceed: of 1,000 sorted frames, the one
            // at index 990.
            s.p99Ms = walls[std::min(walls.size() - 1, walls.size() * 99 / 100)];
            s.meanCpuMs = cpu / double(walls.size());
        }
        return s;
    }

private:
    // Keeps handling events for at least `ms`, so that layout, loading and posted work go on. A
    // plain sleep would hold them up.
    static void settle(int ms)
    {
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    void onSwapped()
    {
        // Swaps also come while settling and during the build and redraw measurements; those are
        // not part of the walk.
        if (!m_running)
            return;
        const double now = nowMs();
        const ThreadTimes times = threadTimes();
        // The first swap of a stretch only starts the clock: the gap before it holds the window being shown.
        if (!m_first) {
            Frame f;
            f.wallMs = now - m_swapped;
            f.cpuMs = times.cpuMs - m_lastTimes.cpuMs;
            f.waitMs = times.waitMs - m_lastTimes.waitMs;
            m_frames.push_back(f);
        }
        m_first = false;
        m_lastTimes = times;
        const qreal position = m_flick->property("contentY").toReal();
        // Half a pixel of slack keeps rounding in contentY from leaving the walk just short of its
        // end.
        if (position >= m_end - 0.5)
            m_done = true;
        // Stops without moving, so the next stretch begins at this position.
        if (position >= m_until - 0.5 || m_done) {
            m_running = false;
            return;
        }
        m_swapped = now;
        // One fixed step per frame, however long the frame took, so both grids draw the same
        // positions and a slow one takes longer instead of skipping rows. The new contentY is also
        // what schedules the next frame; the last step is cut to end exactly at m_end.
        m_flick->setProperty("contentY", std::min(m_end, position + kStepPerFrame));
    }

    // The grid geometry the QML side computed.
    struct DramaGridLayoutView {
        explicit DramaGridLayoutView(QObject *root)
        {
            const QVariant layout = root->property("layout");
            // Reads the layout value by property name through its meta-object, so the bench needs
            // no C++ type for it. The names must match the properties the QML side exposes.
            const auto *meta = QMetaType(layout.metaType()).metaObject();
            const auto read = [&](const char *name) {
                return meta->property(meta->indexOfProperty(name)).readOnGadget(layout.constData());
            };
            // buildCost() divides by this, so it must be at least 1.
            columns = read("columns").toInt();
            pitchX = read("cellWidth").toReal() + read("columnSpacing").toReal();
            pitchY = read("rowHeight").toReal() + read("columnSpacing").toReal();
        }
        int columns = 1;
        qreal pitchX = 0;
        qreal pitchY = 0;
    };

    const char *m_name;
    bool m_tiles;
    QQuickView m_view;
    QQuickItem *m_flick = nullptr;
    qreal m_start = 0;
    qreal m_end = 0;
    qreal m_until = 0;
    bool m_running = false;
    bool m_first = true;
    bool m_done = false;
    double m_swapped = 0;
    double m_seconds = 0;
    double m_rendered = 0;
    // Running totals at the last swap, subtracted from the next reading to get one frame's share.
    ThreadTimes m_lastTimes;
    std::vector<Frame> m_frames;
};

void print(const char *name, const Summary &s)
{
    std::printf("%-22s frames %5d  over 16.7 ms %5d  over 33 ms %4d (%d without CPU waits)  worst %6.1f ms  "
                "median %4.1f  p99 %5.1f ms  UI CPU %4.1f ms/frame  %5.1f s\n",
                name, s.frames, s.over16, s.over33, s.over33Busy, s.worstMs, s.medianMs, s.p99Ms, s.meanCpuMs,
                s.seconds);
}

} // namespace

int main(int argc, char **argv)
{
    // The basic loop renders on the UI thread, so the CPU time taken per frame includes the
    // rendering. This and the graphics API must be set before the first window exists, and the
    // style before any QML using Controls is loaded.
    qputenv("QSG_RENDER_LOOP", "basic");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication app(argc, argv);
    // --builds-only: the delegate and still-screen costs without the walks, for a quick comparison.
    const bool buildsOnly = app.arguments().contains(QStringLiteral("--builds-only"));

    // Deletes the cover files when it goes out of scope. Declared before the walks, it outlasts
    // the windows that show them.
    QTemporaryDir dir;
    CoverFiles repository;
    QList<Drama> dramas;
    QElapsedTimer making;
    making.start();
    for (int i = 0; i < kCoverFiles; ++i) {
        QImage image(360, 540, QImage::Format_RGB32);
        // Steps the hue by 37 degrees, so neighbours differ clearly: cover 10 gets 370 % 360 = 10.
        // Hues repeat after 360 covers; the number drawn on top still makes each image distinct.
        image.fill(QColor::fromHsl((i * 37) % 360, 140, 110));
        QPainter painter(&image);
        painter.setPen(Qt::white);
        QFont font;
        font.setPixelSize(64);
        painter.setFont(font);
        painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("第%1部").arg(i));
        // Painting must be over before the image is saved.
        painter.end();
        image.save(dir.filePath(QStringLiteral("%1.jpg").arg(i)), "JPEG", 80);
    }
    for (int i = 0; i < kDramas; ++i) {
        const QString id = QStringLiteral("drama-%1").arg(i);
        dramas << Drama::fromJson(Json{{"id", id.toStdString()},
                                       {"title", QStringLiteral("短剧第 %1 部：逆袭人生").arg(i).toStdString()},
                                       {"cover", "https://img.invalid/" + id.toStdString()},
                                       {"episodes", 40 + i % 60},
                                       {"category", "都市"}});
        repository.paths.insert(id, dir.filePath(QStringLiteral("%1.jpg").arg(i % kCoverFiles)));
    }
    std::printf("grid bench: %d dramas, %d distinct generated covers (made in %.1f s), window 1280x800, %g px per frame, "
                "the two walks taking turns in %d stretches\n",
                kDramas, kCoverFiles, making.elapsed() / 1000.0, kStepPerFrame, kStretches);
    // Both windows hold plain pointers to this model and to the repository, so these are declared
    // before the walks and destroyed after them.
    DramaModel model(dramas);
    const QVariantMap properties{{QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)},
                                 {QStringLiteral("repository"), QVariant::fromValue<QObject *>(&repository)}};

    Walk plain("plain grid (baseline)", false, properties);
    plain.show();
    // Read once the plain window is up, so that the memory of Qt Quick and of the first window is
    // already in the figure the tiles are compared with.
    const qint64 before = statusKb("VmRSS:");
    Walk tiles("drama tiles", true, properties);
    tiles.show();
    constexpr int kBuildRounds = 25;
    constexpr int kBuildCount = 48;
    const BuildCost plainBuild = plain.buildCost(dramas, kBuildRounds, kBuildCount);
    const BuildCost tileBuild = tiles.buildCost(dramas, kBuildRounds, kBuildCount);
    // Redrawing a still screen, in turns.
    std::vector<double> plainDraw, tileDraw, plainSwap, tileSwap;
    // Five rounds, because the report takes index 2 of the sorted values as the median. Another
    // count needs another index.
    for (int round = 0; round < 5; ++round) {
        const auto [plainFrame, plainFinish] = plain.drawCost(40);
        const auto [tileFrame, tileFinish] = tiles.drawCost(40);
        plainDraw.push_back(plainFrame);
        plainSwap.push_back(plainFinish);
        tileDraw.push_back(tileFrame);
        tileSwap.push_back(tileFinish);
    }
    for (auto *values : {&plainDraw, &tileDraw, &plainSwap, &tileSwap})
        std::sort(values->begin(), values->end());
    std::printf("redrawing the first screen as it stands: frame %.1f vs %.1f ms, finishing it (rasterising) %.1f vs %.1f ms "
                "(tiles vs rectangles, medians)\n",
                tileDraw[2], plainDraw[2], tileSwap[2], plainSwap[2]);
    std::printf("one delegate on its own (%d at once, median of %d rounds): build %.3f vs %.3f ms, first frame %.3f vs "
                "%.3f ms, release %.3f vs %.3f ms (tiles vs rectangles)\n",
                kBuildCount, kBuildRounds, tileBuild.buildMs, plainBuild.buildMs, tileBuild.frameMs, plainBuild.frameMs,
                tileBuild.releaseMs, plainBuild.releaseMs);
    if (buildsOnly)
        return 0;

    QList<qint64> rssKb; // after each quarter of the walks
    QList<qint64> heapKb; // malloc's bytes in use then
    for (int stretch = 1; stretch <= kStretches; ++stretch) {
        // Eighths of the way: both grids reach 0.125, then 0.25, and so on to 1, where the walk
        // ends.
        const double fraction = double(stretch) / kStretches;
        plain.scrollTo(fraction);
        tiles.scrollTo(fraction);
        // With 8 stretches this holds after 2, 4, 6 and 8. The readings cover the whole process,
        // both windows included.
        if (stretch % (kStretches / 4) == 0) {
            rssKb << statusKb("VmRSS:");
            const struct mallinfo2 info = mallinfo2();
            // Large blocks that malloc maps directly are counted in hblkhd and not in uordblks, so
            // the bytes in use are the sum of both.
            heapKb << qint64((info.uordblks + info.hblkhd) / 1024);
        }
    }

    const Summary base = plain.summary();
    const Summary drawn = tiles.summary();
    print(plain.name(), base);
    print(tiles.name(), drawn);
    // VmHWM is the kernel's record of the highest resident size since the process started, so it
    // also catches peaks between the quarterly readings and during the build measurements.
    std::printf("RSS before the tiles %lld MiB, after each quarter of the walks %lld %lld %lld %lld MiB (malloc in use "
                "%lld %lld %lld %lld MiB), peak %lld MiB; covers decoded %d, decoded covers held %lld KiB\n",
                before / 1024, rssKb.value(0) / 1024, rssKb.value(1) / 1024, rssKb.value(2) / 1024,
                rssKb.value(3) / 1024, heapKb.value(0) / 1024, heapKb.value(1) / 1024, heapKb.value(2) / 1024,
                heapKb.value(3) / 1024, statusKb("VmHWM:") / 1024, CoverImageCache::instance().decodes(),
                CoverImageCache::instance().bytesHeld() / 1024);
    std::printf("tiles / baseline: frames over 16.7 ms %d vs %d, over 33 ms %d vs %d (%d vs %d without CPU waits), "
                "UI CPU per frame %.1f vs %.1f ms\n",
                drawn.over16, base.over16, drawn.over33, base.over33, drawn.over33Busy, base.over33Busy,
                drawn.meanCpuMs, base.meanCpuMs);
    return 0;
}
