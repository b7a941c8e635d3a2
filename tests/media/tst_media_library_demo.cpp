/*
 * Drives MediaLibrary's remux end to end, from a catalogue page through a finished download to an
 * .mkv on disk. Setup empties the data and output folders, resets the demo core, connects
 * repository and store, and keeps the first catalogue page, from which the later tests pick dramas
 * by index. The remux itself runs as a task body inside MediaLibrary::task, and its probe comes
 * back through a shared pointer that the test reads once the task has ended. A second test runs
 * the same path for an episode that was not downloaded and expects a refusal and no output file.
 */
#include "media/media_library.h"

#include "core/native_repository.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/memory_preferences.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <optional>

// The remux of one downloaded episode on the demo core and the real ffmpeg: every kind of download the core makes
// becomes a file with video and the clip's length.
class TestMediaLibraryDemo : public QObject
{
    Q_OBJECT

    std::unique_ptr<NativeRepository> m_repository;
    std::unique_ptr<LocalStore> m_store;
    CatalogPage m_firstPage;
    // Remuxed files stay in the test's own folder, for a look afterwards.
    QString m_outputs = QDir::currentPath() + QStringLiteral("/remuxed");

    // The job of the drama's episode once its download has completed; none while it has not.
    std::optional<DownloadJob> completed(const Drama &drama, qint64 episode)
    {
        // The job list is fetched afresh on each call, so polling this method sees a download
        // change state.
        for (const DownloadJob &job : test::wait(m_repository->downloads())) {
            if (job.drama.id == drama.id && job.episode.number == episode && job.completed())
                return job;
        }
        return std::nullopt;
    }

    static QCoro::Task<> remux(MediaLibrary *library, DownloadJob job, QString output,
                               std::shared_ptr<MediaProbe> probe)
    {
        QCoro::Task<MediaProbe> preparing = library->prepare(std::move(job), std::move(output), 0, 1);
        *probe = co_await std::move(preparing);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Test mode has to be on before the next line asks for the data folder: writableLocation
        // then answers with a test path, and the recursive delete does not reach the user's real
        // application data.
        QStandardPaths::setTestModeEnabled(true);
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        QDir(m_outputs).removeRecursively();
        QVERIFY(QDir().mkpath(m_outputs));
        DemoCoreControl::reset(4);
        m_repository = std::make_unique<NativeRepository>();
        test::wait(m_repository->initialize());
        m_store = std::make_unique<LocalStore>(test::administratorRecord(Json::object({{"forceLogin", false}})));
        m_repository->setStore(m_store.get());
        m_firstPage = test::wait(m_repository->catalog(QStringLiteral("hongguo")));
        // The data rows index this page with at(), the highest index being 6, so fewer than seven
        // items would be out of range there.
        QVERIFY(m_firstPage.items.size() >= 7);
        QVERIFY(DemoCoreControl::waitForMedia(180000));
    }

    void prepare_data()
    {
        QTest::addColumn<int>("drama"); // index on the first page
        QTest::addColumn<int>("quality");
        QTest::addColumn<QString>("name");
        QTest::newRow("HLS") << 6 << 480 << "hls";
        QTest::newRow("AES-128 HLS") << 0 << 720 << "aes-128";
        QTest::newRow("CENC MP4") << 1 << 720 << "cenc";
        QTest::newRow("MP4") << 2 << 720 << "mp4";
    }

    void prepare()
    {
        QFETCH(int, drama);
        QFETCH(int, quality);
        QFETCH(QString, name);
        const DramaDetail detail = test::wait(m_repository->detail(m_firstPage.items.at(drama)));
        // The second entry of the list is queued, and the wait below asks for episode number 2, so
        // the test relies on the demo numbering its episodes from 1 in order.
        const QList<Episode> episodes{detail.episodes.at(1)};
        (void)test::wait(m_repository->enqueueDownloads(detail, episodes, quality));
        std::optional<DownloadJob> job;
        // The macro evaluates its whole expression again on each try, so job is assigned anew
        // until a completed one turns up or 120000 ms have passed.
        QTRY_VERIFY_WITH_TIMEOUT((job = completed(detail.drama, 2)).has_value(), 120000);

        MediaLibrary library(m_repository.get(), m_store.get());
        const QString output = m_outputs + u'/' + name + QStringLiteral(".mkv");
        auto probe = std::make_shared<MediaProbe>();
        // The folder handed to the body is ignored because prepare gets an explicit output path.
        // The job is captured by value, and the shared probe carries the result out of the
        // coroutine.
        MediaLibrary::TaskBody body = [&library, job, output, probe](QString) {
            return remux(&library, *job, output, probe);
        };
        test::wait(library.task(QStringLiteral("准备导出 Emby"), body, {detail.drama.source}));
        QCOMPARE(library.status(), QStringLiteral("处理完成"));
        QCOMPARE(probe->videoCodec(), QStringLiteral("h264"));
        // The clip counts as 4 s long; anything strictly between 3.5 and 4.5 s passes, and a
        // failure prints the measured length.
        QVERIFY2(qAbs(probe->duration() - 4.0) < 0.5, qPrintable(QString::number(probe->duration())));
        QVERIFY(probe->hasAudio());
        QVERIFY(QFileInfo(output).size() > 0);
        // The download is untouched, and the task left no workspace behind.
        QVERIFY(test::wait(m_repository->localPlayback(detail.drama, detail.episodes.at(1))));
        // Names that start with a dot are hidden on Unix, so without the Hidden filter this list
        // would be empty even if a workspace had stayed.
        const QStringList left = QDir(*library.root()).entryList({QStringLiteral(".media-work-*")},
                                                                 QDir::Dirs | QDir::Hidden);
        QCOMPARE(left, QStringList());
    }

    void notDownloaded()
    {
        const DramaDetail detail = test::wait(m_repository->detail(m_firstPage.items.at(2)));
        // Built by hand and given no state, so it stands for an episode that never finished. Index
        // 2 is the third episode, hence the 3 in the expected text; the MP4 row downloads only the
        // second one of this drama.
        DownloadJob job;
        job.drama = detail.drama;
        job.episode = detail.episodes.at(2);
        MediaLibrary library(m_repository.get(), m_store.get());
        auto probe = std::make_shared<MediaProbe>();
        const QString output = m_outputs + QStringLiteral("/missing.mkv");
        MediaLibrary::TaskBody body = [&library, job, output, probe](QString) {
            return remux(&library, job, output, probe);
        };
        QCOMPARE(test::failureOf(library.task(QStringLiteral("准备导出 Emby"), body, {detail.drama.source})),
                 QStringLiteral("第 3 集尚未完整下载"));
        QCOMPARE(library.status(), QStringLiteral("处理未完成"));
        QVERIFY(!QFileInfo::exists(output));
    }
};

QTEST_GUILESS_MAIN(TestMediaLibraryDemo)
#include "tst_media_library_demo.moc"
