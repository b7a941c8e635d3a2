// Scrolls a remote-control grid of 5,000 drama tiles with generated covers from top to bottom and prints the
// frames rendered, the slow frames and the memory, next to a plain grid of rectangles scrolled the same way.
#include "cover_image_cache.h"
#include "models.h"

#include "../../tests/app/fake_repository.h"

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
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kDramas = 5000;
constexpr int kCoverFiles = 1000;
constexpr qreal kStepPerFrame = 90;

class DramaModel : public QAbstractListModel
{
public:
    explicit DramaModel(QList<Drama> dramas) : m_dramas(std::move(dramas)) {}
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_dramas.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || role != Qt::UserRole)
            return {};
        return QVariant::fromValue(m_dramas.at(index.row()));
    }
    QHash<int, QByteArray> roleNames() const override { return {{Qt::UserRole, "drama"}}; }

private:
    QList<Drama> m_dramas;
};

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

struct Run {
    int frames = 0;
    int over16 = 0;
    int over33 = 0;
    double worstMs = 0;
    double seconds = 0;
    QList<qint64> rssKb; // at each quarter of the way
};

// Scrolls the root's view one step per frame until the end; frame times are the gaps between swaps.
Run scroll(QQuickView &view)
{
    Run run;
    auto *root = view.rootObject();
    auto *flick = root->property("view").value<QQuickItem *>();
    const qreal start = flick->property("originY").toReal() - flick->property("topMargin").toReal();
    const qreal end = start + flick->property("contentHeight").toReal() + flick->property("topMargin").toReal()
                      + flick->property("bottomMargin").toReal() - flick->height();
    constexpr int kFirstScreenFrames = 10;
    QElapsedTimer clock;
    QElapsedTimer total;
    std::vector<double> gaps;
    int quarter = 1;
    bool done = false;
    QObject::connect(&view, &QQuickWindow::frameSwapped, root, [&] {
        if (clock.isValid())
            gaps.push_back(clock.nsecsElapsed() / 1e6);
        clock.restart();
        const qreal now = flick->property("contentY").toReal();
        if (now >= end - 0.5) {
            done = true;
            return;
        }
        const qreal next = std::min(end, now + kStepPerFrame);
        if ((next - start) >= quarter * (end - start) / 4) {
            run.rssKb << statusKb("VmRSS:");
            ++quarter;
        }
        flick->setProperty("contentY", next);
    });
    total.start();
    view.update();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    run.seconds = total.elapsed() / 1000.0;
    QObject::disconnect(&view, &QQuickWindow::frameSwapped, root, nullptr);
    run.frames = int(gaps.size());
    for (size_t i = kFirstScreenFrames; i < gaps.size(); ++i) {
        run.over16 += gaps[i] > 16.7;
        run.over33 += gaps[i] > 33.3;
        run.worstMs = std::max(run.worstMs, gaps[i]);
    }
    while (run.rssKb.size() < 4)
        run.rssKb << statusKb("VmRSS:");
    return run;
}

void print(const char *name, const Run &run)
{
    std::printf("%-22s frames %5d  over 16.7 ms %5d  over 33 ms %4d  worst %6.1f ms  %5.1f s  RSS at 1/4..4/4: %lld %lld %lld %lld MiB\n",
                name, run.frames, run.over16, run.over33, run.worstMs, run.seconds,
                run.rssKb.value(0) / 1024, run.rssKb.value(1) / 1024, run.rssKb.value(2) / 1024,
                run.rssKb.value(3) / 1024);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QSG_RENDER_LOOP", "basic");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication app(argc, argv);

    QTemporaryDir dir;
    FakeRepository repository;
    QList<Drama> dramas;
    QStringList keys;
    QElapsedTimer making;
    making.start();
    for (int i = 0; i < kCoverFiles; ++i) {
        QImage image(360, 540, QImage::Format_RGB32);
        image.fill(QColor::fromHsl((i * 37) % 360, 140, 110));
        QPainter painter(&image);
        painter.setPen(Qt::white);
        QFont font;
        font.setPixelSize(64);
        painter.setFont(font);
        painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("第%1部").arg(i));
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
        keys << id;
    }
    std::printf("grid bench: %d dramas, %d distinct generated covers (made in %.1f s), window 1280x800, %g px per frame\n",
                kDramas, kCoverFiles, making.elapsed() / 1000.0, kStepPerFrame);
    DramaModel model(dramas);

    const auto runOne = [&](bool tiles) {
        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        view.setInitialProperties({{QStringLiteral("tiles"), tiles},
                                   {QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)},
                                   {QStringLiteral("keys"), keys},
                                   {QStringLiteral("repository"), QVariant::fromValue<QObject *>(&repository)}});
        view.setSource(QUrl::fromLocalFile(QStringLiteral(KAVELIN_BENCH_DIR "/GridBench.qml")));
        if (view.status() != QQuickView::Ready) {
            for (const auto &error : view.errors())
                std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
            std::exit(1);
        }
        view.resize(1280, 800);
        view.show();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return scroll(view);
    };

    const Run baseline = runOne(false);
    print("plain grid (baseline)", baseline);
    const qint64 before = statusKb("VmRSS:");
    const Run tiles = runOne(true);
    print("drama tiles", tiles);
    std::printf("covers decoded %d, decoded covers held %lld KiB, RSS before tiles %lld MiB, peak RSS %lld MiB\n",
                CoverImageCache::instance().decodes(), CoverImageCache::instance().bytesHeld() / 1024,
                before / 1024, statusKb("VmHWM:") / 1024);
    std::printf("tiles / baseline: frames over 16.7 ms %d vs %d, worst frame %.1f vs %.1f ms\n", tiles.over16,
                baseline.over16, tiles.worstMs, baseline.worstMs);
    return 0;
}
