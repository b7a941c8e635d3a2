/*
 * Runs the updater through the real repository class into a demo core that writes files to a
 * temporary directory. The core is a process-wide state that is reset before and after the test,
 * and the test reads its raw job records to compare them before and after an update. Three
 * episodes are brought to known states, the queue is held, the update runs, and the queue is then
 * released to show that the requeued jobs complete.
 */
#include "core/native_repository.h"
#include "media/download_collections.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/memory_preferences.h"
#include "support/test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The collection updater against the demo core: what an update queues again is what the user lost, a download
// that failed and a file deleted by hand, while a whole file keeps its job.
class TestDownloadCollectionsDemo : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    std::shared_ptr<MemoryPreferences> m_preferences = test::administratorRecord(Json::object());
    // Optional so that construction waits for the setup, once the core has its directory.
    std::optional<LocalStore> m_store;
    std::optional<NativeRepository> m_repository;

    // Asks the core directly instead of going through the repository, so fields such as the
    // revision can be compared as stored.
    static Json rawJobs() { return DemoCoreControl::data(Json{{"action", "downloads"}})["jobs"]; }

    static Json rawJobOf(const QString &drama, qint64 number)
    {
        for (const Json &job : rawJobs())
            if (job["drama"]["id"] == drama.toStdString() && job["index"] == Json(number))
                return job;
        // A missing job gives a null value, which callers must test before reading a field.
        return nullptr;
    }

    static QString stateOf(const QString &drama, qint64 number)
    {
        const Json job = rawJobOf(drama, number);
        // Reading the state of a null value would throw; a word that equals no expected state lets
        // polling go on instead.
        return job.is_null() ? QStringLiteral("gone") : QString::fromStdString(job["state"]);
    }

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

    void cleanupTestCase()
    {
        // The repository holds a pointer to the store, so it goes first.
        DemoCoreControl::reset();
        m_repository.reset();
        m_store.reset();
    }

    void aFailureAndADeletedFileAreQueuedAgain()
    {
        const Drama drama = test::wait(m_repository->catalog(QStringLiteral("hongguo"))).items.at(6);
        const DramaDetail detail = test::wait(m_repository->detail(drama));
        // Guards the slice below: with fewer episodes, fewer than three jobs would be queued.
        QVERIFY(detail.episodes.size() >= 3);
        const std::string failing = drama.id.toStdString() + "#2";
        // Set before enqueuing, or episode 2 could finish before the fault applies. It spends
        // itself on one attempt, so the retry at the end can succeed.
        DemoCoreControl::apply(Json{{"downloadFaults", {{failing, "failOnce"}}}});
        QCOMPARE(test::wait(m_repository->enqueueDownloads(detail, detail.episodes.mid(0, 3), 720)), qint64(3));
        // All three must have settled before the records are taken, since a running job would
        // still change.
        QTRY_VERIFY(stateOf(drama.id, 1) == QLatin1String("completed") && stateOf(drama.id, 2) == QLatin1String("failed")
                    && stateOf(drama.id, 3) == QLatin1String("completed"));

        const QString root = QString::fromStdString(DemoCoreControl::data(Json{{"action", "storage"}})["directory"]);
        const Json deleted = rawJobOf(drama.id, 1);
        // The file goes but its job still says completed, so the update has to look at the disk,
        // not just at the state.
        QVERIFY(QFile::remove(root + QLatin1Char('/') + QString::fromStdString(deleted["path"])));
        const Json failed = rawJobOf(drama.id, 2);
        const Json whole = rawJobOf(drama.id, 3);

        // Held, so that what the update queued can be seen before it runs.
        DemoCoreControl::apply(Json{{"downloadsHeld", true}});
        qsizetype candidates = 0;
        for (const Episode &episode : detail.episodes)
            candidates += episode.vip ? 0 : 1;
        DownloadCollectionUpdater updater(&*m_repository, &*m_store);
        test::wait(updater.update(drama));
        QCOMPARE(updater.error(), QString());
        // Episode 3 alone has a whole file. With 10 free episodes 9 would count: the two requeued
        // and seven new.
        QCOMPARE(updater.added(), qint64(candidates - 1));
        QCOMPARE(updater.message(), QStringLiteral("已加入 %1 集；已有完整文件和暂停中的任务保留").arg(candidates - 1));

        for (const Json &before : {deleted, failed}) {
            const Json after = rawJobOf(drama.id, before["index"].get<qint64>());
            QCOMPARE(QString::fromStdString(after["state"]), QStringLiteral("queued"));
            // The same job is reused: its id stays and its revision rises by one, rather than a
            // second job appearing for the episode.
            QCOMPARE(after["id"].dump(), before["id"].dump());
            QCOMPARE(after["revision"].get<qint64>(), before["revision"].get<qint64>() + 1);
        }
        // The full dump is compared, so any touched field of the intact job fails here.
        QCOMPARE(rawJobOf(drama.id, 3).dump(), whole.dump());

        // Let go, both end whole again.
        DemoCoreControl::apply(Json{{"downloadsHeld", false}});
        // Allows a minute, because the release also starts the other episodes the update queued.
        QTRY_VERIFY_WITH_TIMEOUT(stateOf(drama.id, 1) == QLatin1String("completed") && stateOf(drama.id, 2) == QLatin1String("completed"), 60000);
        QVERIFY(QFile::exists(root + QLatin1Char('/') + QString::fromStdString(rawJobOf(drama.id, 1)["path"])));
    }
};

QTEST_GUILESS_MAIN(TestDownloadCollectionsDemo)
#include "tst_download_collections_demo.moc"
