/*
 * Runs the storage controller against a demo core that writes real files below a temporary
 * directory. The core is initialised once and the store and repository live for the whole run,
 * while the fake file and dialog services are renewed for each test. One test downloads two
 * episodes, moves them to another folder and back, and compares the page with the core's own
 * figures and the files on disk. The other takes a work lease first, so that the move is refused.
 */
#include "app/storage_controller.h"
#include "core/native_repository.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/fake_services.h"
#include "support/memory_preferences.h"
#include "support/test_support.h"
#include "ui/widgets.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// The download directory page's controller against the demo core: the figures of what it downloaded, a move and
// the figures after it, and a move the core's work lease refuses.
class TestStorageDemo : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    std::optional<test::FakeServices> m_fakes;
    std::shared_ptr<MemoryPreferences> m_preferences = test::administratorRecord(Json::object());
    // Optional so that they are built in initTestCase(), once the core knows its directory, and
    // can be torn down there in a chosen order.
    std::optional<LocalStore> m_store;
    std::optional<NativeRepository> m_repository;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_data.isValid());
        DemoCoreControl::reset();
        (void)DemoCoreControl::data(Json{{"action", "initialize"}, {"directory", m_data.path().toStdString()}});
        m_store.emplace(m_preferences);
        m_repository.emplace();
        m_repository->setStore(&*m_store);
    }

    void init()
    {
        DemoCoreControl::reset();
        m_fakes.emplace();
    }

    void cleanup()
    {
        m_fakes.reset();
    }

    void cleanupTestCase()
    {
        // The repository was given the store's address, so it has to go first.
        m_repository.reset();
        m_store.reset();
    }

    void refreshMoveRefresh()
    {
        // Two episodes downloaded the way the application asks for them.
        const Drama drama = test::wait(m_repository->catalog(QStringLiteral("hongguo"))).items.at(6);
        const DramaDetail detail = test::wait(m_repository->detail(drama));
        QCOMPARE(test::wait(m_repository->enqueueDownloads(detail, detail.episodes.mid(0, 2), 720)), qint64(2));
        // Asks the core for the job list again at each call, because QTRY_VERIFY repeats the
        // expression while events run until it holds or times out. It expects exactly two jobs, so
        // a download queued earlier would make it time out.
        const auto finished = [this] {
            const QList<DownloadJob> jobs = test::wait(m_repository->downloads());
            return jobs.size() == 2 && std::all_of(jobs.begin(), jobs.end(), [](const DownloadJob &job) { return job.completed(); });
        };
        QTRY_VERIFY(finished());
        // Read straight from the core, past the controller, so the expected texts below do not
        // come from the object under test.
        const Json figures = DemoCoreControl::data(Json{{"action", "storage"}});
        QVERIFY(figures["bytes"].get<qint64>() > 0);

        StorageController controller;
        controller.setStore(&*m_store);
        controller.setRepository(&*m_repository);
        test::wait(controller.refreshStats());
        QCOMPARE(controller.used(), QStringLiteral("已使用 ") + storageSize(figures["bytes"].get<qint64>()));
        QVERIFY(controller.remaining().endsWith(QStringLiteral(" · %1 个文件").arg(figures["files"].get<int>())));
        QVERIFY(!controller.remaining().contains(QStringLiteral("暂不可用")));
        const QString before = controller.directory();
        QCOMPARE(before, m_data.filePath(QStringLiteral("savrin-demo/downloads")));

        // This directory is deleted at the end of the test, so the downloads have to be moved back
        // before then or they would go with it.
        QTemporaryDir target;
        // This subfolder does not exist yet, so the move has to create it.
        const QString folder = target.filePath(QStringLiteral("迁移后"));
        m_fakes->files.script = {folder};
        m_fakes->dialogs.script = {true};
        test::wait(controller.moveDirectory());
        QCOMPARE(controller.error(), QString());
        QVERIFY(!controller.moving());
        QCOMPARE(controller.directory(), folder);
        QCOMPARE(controller.used(), QStringLiteral("已使用 ") + storageSize(figures["bytes"].get<qint64>()));
        // QDir also counts a directory that no longer exists as empty, so this holds whether the
        // old one was cleared or removed.
        QVERIFY(QDir(before).isEmpty());
        // The jobs' files are found at the new place.
        for (const DownloadJob &job : test::wait(m_repository->downloads())) {
            const auto plan = test::wait(m_repository->localPlayback(job.drama, job.episode));
            // The added slash keeps a sibling whose name merely begins with the folder's from
            // matching.
            QVERIFY(plan && plan->url.startsWith(folder + QLatin1Char('/')));
            // The size of an absent file is 0, so this checks that the file exists as well as that
            // it has content.
            QVERIFY(QFileInfo(plan->url).size() > 0);
        }

        // And back, through the same steps.
        m_fakes->files.script = {before};
        m_fakes->dialogs.script = {true};
        test::wait(controller.moveDirectory());
        QCOMPARE(controller.directory(), before);
    }

    // Another local task holds a lease: the move fails before anything moves, and the page goes on working.
    void leaseRefusalLeavesThePageUsable()
    {
        StorageController controller;
        controller.setStore(&*m_store);
        controller.setRepository(&*m_repository);
        test::wait(controller.refreshStats());
        // Noted before the lease is taken, to show that a refused move leaves the controller on
        // the same directory.
        const QString before = controller.directory();
        (void)DemoCoreControl::data(Json{{"action", "workLease"}, {"jobId", "media"}, {"command", "start"}});

        QTemporaryDir target;
        // Both questions are answered with a yes, so the refusal comes from the core's lease and
        // not from the user giving up.
        m_fakes->files.script = {target.path()};
        m_fakes->dialogs.script = {true};
        test::wait(controller.moveDirectory());
        QCOMPARE(controller.error(), QStringLiteral("已有本地任务正在进行，请稍后再试"));
        QVERIFY(!controller.moving());
        QVERIFY(!controller.busy());
        QCOMPARE(controller.directory(), before);
        QVERIFY(QDir(target.path()).isEmpty());

        (void)DemoCoreControl::data(Json{{"action", "workLease"}, {"jobId", "media"}, {"command", "end"}});
        // The refusal's message stays until a later load succeeds; this refresh clears it. The
        // lease taken next must then be the one lease counted, which shows that neither task left
        // one behind.
        test::wait(controller.refreshStats());
        QCOMPARE(controller.error(), QString());
        QCOMPARE(controller.directory(), before);
        // The refused move gave back nothing it did not hold: a new one may take the lease.
        QVERIFY(DemoCoreControl::data(Json{{"action", "workLease"}, {"jobId", "storage"}, {"command", "start"}})["count"]
                == Json(1));
        (void)DemoCoreControl::data(Json{{"action", "workLease"}, {"jobId", "storage"}, {"command", "end"}});
    }
};

QTEST_GUILESS_MAIN(TestStorageDemo)
#include "tst_storage_demo.moc"
