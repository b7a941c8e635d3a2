/*
 * Drives a NativeRepository against the demo core along whole user paths: initialize, catalogue,
 * detail, playback plan and release, then the conversion of a cover. The data folder is emptied
 * and the core reset once before both tests, not between them. Each test builds its own repository
 * and initializes it before asking for a catalogue, whose records feed the later calls. The plan
 * is proved by real HTTP requests rather than by its fields alone.
 */
#include "media/cover_decoder.h"
#include "support/demo_core_control.h"
#include "core/failures.h"
#include "core/native_repository.h"
#include "support/test_support.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

// The repository end to end on the demo core, loaded exactly as the application loads its core.
namespace {

// A request that gets no HTTP answer, or none within 20 seconds, has no status attribute, so toInt
// gives 0, which equals neither expected status.
int statusOf(QNetworkAccessManager &network, const PlaybackPlan &plan, bool withHeaders)
{
    QNetworkRequest request{QUrl(plan.url)};
    if (withHeaders) {
        for (const auto &[name, value] : plan.headers)
            request.setRawHeader(name.toUtf8(), value.toUtf8());
    }
    QNetworkReply *reply = network.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // A reply that had finished before the spy was connected would not signal again, and the wait
    // would run its full length.
    if (!reply->isFinished())
        finished.wait(20000);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
}

} // namespace

class TestRepositoryDemo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Test mode must come first: it redirects writableLocation, and the next line deletes that
        // folder with everything in it.
        QStandardPaths::setTestModeEnabled(true);
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        DemoCoreControl::reset(4);
        CoverDecoder::install();
    }

    void initializeThenBrowseAndPlay()
    {
        NativeRepository repository;
        test::wait(repository.initialize());

        const CatalogPage page = test::wait(repository.catalog(QStringLiteral("hongguo")));
        QVERIFY(page.items.size() >= 6);
        const Drama drama = page.items.at(2);
        QVERIFY(drama.id.startsWith(QStringLiteral("hongguo:")));

        const DramaDetail detail = test::wait(repository.detail(drama));
        QVERIFY(!detail.episodes.isEmpty());
        QCOMPARE(detail.drama.id, drama.id);

        const PlaybackPlan plan = test::wait(repository.resolve(detail.drama, detail.episodes.first(), 0));
        QVERIFY(plan.url.startsWith(QStringLiteral("http://127.0.0.1:")));
        QVERIFY(!plan.session.isEmpty());
        QVERIFY(!plan.headers.isEmpty());

        QNetworkAccessManager network;
        QCOMPARE(statusOf(network, plan, true), 200);
        // The same url without the plan's headers is refused, and once the session is released
        // even the headers no longer open it.
        QCOMPARE(statusOf(network, plan, false), 403);
        test::wait(repository.release(plan.session));
        QCOMPARE(statusOf(network, plan, true), 403);
    }

    void heicCoverBecomesAJpeg()
    {
        NativeRepository repository;
        test::wait(repository.initialize());
        const CatalogPage page = test::wait(repository.catalog(QStringLiteral("hongguo")));
        // The fifth of the demo's leading dramas carries the HEIC poster.
        const QString path = test::wait(repository.cover(page.items.at(4)));
        QVERIFY2(path.endsWith(QStringLiteral(".jpg")), qPrintable(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A JPEG starts with these three bytes, so the contents are proved converted and not just
        // the name.
        QCOMPARE(file.read(3), QByteArray("\xff\xd8\xff"));
        // A drama without a cover.
        QVERIFY_THROWS_EXCEPTION(AppFailure, (void)test::wait(repository.cover(page.items.at(5))));
    }
};

QTEST_GUILESS_MAIN(TestRepositoryDemo)
#include "tst_repository_demo.moc"
