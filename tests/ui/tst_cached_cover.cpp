#include "ui/cached_cover.h"
#include "core/catalog_updates.h"
#include "ui/cover_image_cache.h"
#include "support/drama_builder.h"
#include "support/fake_repository.h"
#include "ui/next_frame.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <cstdlib>
#include <memory>

namespace {

Drama drama(const QString &id, const QString &cover = QStringLiteral("https://img.invalid/a.jpg"),
            const QString &title = QStringLiteral("逆袭人生"))
{
    Drama drama = makeDrama(id, title);
    drama.cover = cover;
    drama.episodes = 60;
    return drama;
}

// Lets the cover coroutines that finished at once settle.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= uchar(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header states `width` x `height` and whose body is a 1x1 picture: what a crafted file looks
// like to a reader that trusts the header, without the test ever building such an image.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage(1, 1, QImage::Format_RGB32).save(&buffer, "PNG");
    // Signature (8), IHDR length and type (8), then width and height, big-endian, and the chunk's CRC at 29.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = char(width >> (24 - 8 * i));
        png[20 + i] = char(height >> (24 - 8 * i));
    }
    const quint32 crc = crc32(png.mid(12, 17));
    for (int i = 0; i < 4; ++i)
        png[29 + i] = char(crc >> (24 - 8 * i));
    return png;
}

// The process's peak resident size so far, in bytes.
qint64 peakResident()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

} // namespace

class TestCachedCover : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_good;
    QString m_broken;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_good = m_dir.filePath(QStringLiteral("封面 1.jpg"));
        QImage image(300, 450, QImage::Format_RGB32);
        image.fill(QColor(200, 80, 60));
        QVERIFY(image.save(m_good, "JPEG"));
        m_broken = m_dir.filePath(QStringLiteral("broken.jpg"));
        QFile broken(m_broken);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not an image");
    }

    void init() { NextFrame::hold(true); }
    void cleanup() { NextFrame::hold(false); }

    void showsTheFileOfAFinishedRequest()
    {
        FakeRepository repository;
        repository.paths.insert(QStringLiteral("d1"), m_good);
        CachedCover cover;
        QSignalSpy status(&cover, &CachedCover::statusChanged);
        cover.setDrama(drama(QStringLiteral("d1")));
        cover.setRepository(&repository);
        settle();
        QCOMPARE(cover.status(), CachedCover::Status::Ready);
        QCOMPARE(cover.path(), m_good);
        QCOMPARE(repository.coverCalls.size(), 1);
        QVERIFY(!repository.coverCalls.first().force);
        QCOMPARE(cover.source().scheme(), QStringLiteral("image"));
    }

    void failureWaitsForARaisedRevisionThenRetriesOnceAfterAFrameWithForce()
    {
        FakeRepository repository;
        CachedCover cover;
        cover.setDrama(drama(QStringLiteral("d1")));
        cover.setRepository(&repository);
        settle();
        QCOMPARE(cover.status(), CachedCover::Status::Failed);
        QVERIFY(cover.failed());

        // A fresher record with a cover retry arrives: nothing happens inside the notification.
        repository.paths.insert(QStringLiteral("d1"), m_good);
        const Drama fresher = drama(QStringLiteral("d1"), QStringLiteral("https://img.invalid/b.jpg"),
                                    QStringLiteral("逆袭人生（新）"));
        repository.updates()->publish(fresher, true);
        QCOMPARE(repository.coverCalls.size(), 1);
        QVERIFY(cover.retryQueued());
        QCOMPARE(NextFrame::pending(), 1);

        // A second notification with the same revision queues nothing more.
        repository.updates()->publish(fresher, false);
        QCOMPARE(NextFrame::pending(), 1);

        NextFrame::frame();
        QCOMPARE(repository.coverCalls.size(), 2);
        QVERIFY(repository.coverCalls.last().force);
        // The newest record goes to the repository, not the copy the view was built with.
        QCOMPARE(repository.coverCalls.last().drama.cover, QStringLiteral("https://img.invalid/b.jpg"));
        settle();
        QCOMPARE(cover.status(), CachedCover::Status::Ready);

        repository.updates()->publish(drama(QStringLiteral("d1")), false);
        QCOMPARE(NextFrame::pending(), 0);
        QCOMPARE(repository.coverCalls.size(), 2);
    }

    void raisedRevisionWithoutAFailureOnlyMarksStale()
    {
        FakeRepository repository;
        repository.holdCovers = true;
        CachedCover cover;
        cover.setDrama(drama(QStringLiteral("d1")));
        cover.setRepository(&repository);
        repository.updates()->publish(drama(QStringLiteral("d1")), true);
        QVERIFY(cover.stale());
        QCOMPARE(NextFrame::pending(), 0);

        // The request then fails: being stale already, the failure queues the retry itself.
        repository.held.first().fail(AppFailure(QStringLiteral("海报暂不可用")));
        settle();
        QCOMPARE(cover.status(), CachedCover::Status::Failed);
        QCOMPARE(NextFrame::pending(), 1);
        repository.holdCovers = false;
        repository.paths.insert(QStringLiteral("d1"), m_good);
        NextFrame::frame();
        QCOMPARE(repository.coverCalls.size(), 2);
        QVERIFY(repository.coverCalls.last().force);
    }

    void undecodableFileIsEvictedBeforeTheForcedRetry()
    {
        FakeRepository repository;
        repository.paths.insert(QStringLiteral("d1"), m_good);
        CachedCover cover;
        cover.setDrama(drama(QStringLiteral("d1")));
        cover.setRepository(&repository);
        settle();
        QString error;
        QVERIFY(!CoverImageCache::instance().image(m_good, QSize(100, 150), CoverLook(), &error).isNull());
        const qint64 held = CoverImageCache::instance().bytesHeld();
        QVERIFY(held > 0);

        // The view reports that the shown file cannot be decoded; the user presses "重试海报".
        cover.imageFailed();
        QCOMPARE(cover.status(), CachedCover::Status::Failed);
        QCOMPARE(cover.path(), m_good);
        const QUrl before = cover.source();
        cover.retry();
        QVERIFY(CoverImageCache::instance().bytesHeld() < held);
        QCOMPARE(repository.coverCalls.size(), 2);
        QVERIFY(repository.coverCalls.last().force);
        settle();
        QCOMPARE(cover.status(), CachedCover::Status::Ready);
        // A new address, so that Qt never reuses what it showed before.
        QVERIFY(cover.source() != before);
    }

    void emptyPathFails()
    {
        FakeRepository repository;
        repository.paths.insert(QStringLiteral("d1"), QString());
        CachedCover cover;
        cover.setDrama(drama(QStringLiteral("d1")));
        cover.setRepository(&repository);
        settle();
        QCOMPARE(cover.status(), CachedCover::Status::Failed);
        QVERIFY(cover.path().isEmpty());
    }

    void newDramaStartsAfreshAndDropsTheOldReply()
    {
        FakeRepository repository;
        repository.holdCovers = true;
        CachedCover cover;
        cover.setDrama(drama(QStringLiteral("d1")));
        cover.setRepository(&repository);
        // The same id, cover and source with another title: nothing is requested again.
        cover.setDrama(drama(QStringLiteral("d1"), QStringLiteral("https://img.invalid/a.jpg"), QStringLiteral("别名")));
        QCOMPARE(repository.coverCalls.size(), 1);
        // A new cover address: a new request without force.
        cover.setDrama(drama(QStringLiteral("d1"), QStringLiteral("https://img.invalid/c.jpg")));
        QCOMPARE(repository.coverCalls.size(), 2);
        QVERIFY(!repository.coverCalls.last().force);
        repository.held[0].resolve(m_broken);
        settle();
        QCOMPARE(cover.status(), CachedCover::Status::Loading);
        repository.held[1].resolve(m_good);
        settle();
        QCOMPARE(cover.path(), m_good);
    }

    void movesTheListenerWithTheRepository()
    {
        FakeRepository first;
        FakeRepository second;
        CachedCover cover;
        cover.setDrama(drama(QStringLiteral("d1")));
        cover.setRepository(&first);
        settle();
        cover.setRepository(&second);
        settle();
        QCOMPARE(second.coverCalls.size(), 1);
        first.updates()->publish(drama(QStringLiteral("d1")), true);
        QCOMPARE(NextFrame::pending(), 0);
        second.updates()->publish(drama(QStringLiteral("d1")), true);
        QCOMPARE(NextFrame::pending(), 1);
    }

    void retryOfARemovedViewDoesNothing()
    {
        FakeRepository repository;
        auto *cover = new CachedCover;
        cover->setDrama(drama(QStringLiteral("d1")));
        cover->setRepository(&repository);
        settle();
        repository.updates()->publish(drama(QStringLiteral("d1")), true);
        QCOMPARE(NextFrame::pending(), 1);
        delete cover;
        QCOMPARE(NextFrame::frame(), 0);
        QCOMPARE(repository.coverCalls.size(), 1);
    }

    void decodesAtTheRequestedSizeWithRoundedCorners()
    {
        QString error;
        const QImage image = CoverImageCache::decode(m_good, QSize(90, 90), CoverLook(14), &error);
        QCOMPARE(image.size(), QSize(90, 90));
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(45, 45)), 255);
        QVERIFY(CoverImageCache::decode(m_broken, QSize(90, 90), CoverLook(), &error).isNull());
        QVERIFY(!error.isEmpty());
    }

    // Covers come from outside: a long thin file, or one whose header claims a huge picture, must neither take
    // the machine's memory nor keep a pool thread for seconds. Within the bounds a cover decodes to the tile's
    // size without ever building the file at the tile's scale; beyond them it fails like an undecodable file.
    void decodesOutsideFilesWithinBounds_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QSize>("side");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("png tall at the bound") << QByteArray("PNG") << QSize(1, 8192) << true;
        QTest::newRow("png wide at the bound") << QByteArray("PNG") << QSize(8192, 1) << true;
        QTest::newRow("png tall") << QByteArray("PNG") << QSize(1, 20000) << false;
        QTest::newRow("png wide") << QByteArray("PNG") << QSize(20000, 1) << false;
        QTest::newRow("png tallest") << QByteArray("PNG") << QSize(1, 65535) << false;
        QTest::newRow("jpeg wide at the bound") << QByteArray("JPEG") << QSize(8192, 8) << true;
        QTest::newRow("jpeg tall") << QByteArray("JPEG") << QSize(8, 60000) << false;
        QTest::newRow("webp tall at the bound") << QByteArray("WEBP") << QSize(2, 8192) << true;
        QTest::newRow("webp wide") << QByteArray("WEBP") << QSize(16000, 2) << false;
    }

    void decodesOutsideFilesWithinBounds()
    {
        QFETCH(QByteArray, format);
        QFETCH(QSize, side);
        QFETCH(bool, accepted);
        QVERIFY2(QImageWriter::supportedImageFormats().contains(format.toLower()), format.constData());
        const QString path = m_dir.filePath(QStringLiteral("extreme.") + QString::fromLatin1(format.toLower()));
        QImage source(side, QImage::Format_RGB32);
        source.fill(QColor(30, 140, 200));
        QVERIFY(source.save(path, format.constData()));
        source = {};
        const qint64 before = peakResident();
        QString error;
        const QImage image = CoverImageCache::decode(path, QSize(175, 263), CoverLook(14, true), &error);
        QCOMPARE(!image.isNull(), accepted);
        QCOMPARE(error.isEmpty(), accepted);
        if (accepted)
            QCOMPARE(image.size(), QSize(175, 263));
        // The file itself at most (8192 pixels, or a JPEG's few rows of blocks) plus the tile.
        QVERIFY2(peakResident() - before < 48ll * 1024 * 1024,
                 qPrintable(QStringLiteral("peak grew by %1 MB").arg((peakResident() - before) >> 20)));
    }

    // A header's word is enough to refuse: a file claiming more pixels than the bound is never decoded.
    void refusesAFileByItsStatedSize_data()
    {
        QTest::addColumn<QSize>("stated");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("small") << QSize(300, 450) << true;
        QTest::newRow("pixel count over the bound") << QSize(8000, 6000) << false;
        QTest::newRow("side over the bound") << QSize(8193, 100) << false;
        QTest::newRow("largest a header can state") << QSize(0x7FFFFFFF, 0x7FFFFFFF) << false;
    }

    void refusesAFileByItsStatedSize()
    {
        QFETCH(QSize, stated);
        QFETCH(bool, accepted);
        QByteArray png = pngClaiming(quint32(stated.width()), quint32(stated.height()));
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QImageReader reader(&buffer, "PNG");
        const QString refused = CoverImageCache::prepareReader(reader, QSize(175, 263));
        QCOMPARE(refused.isEmpty(), accepted);
        if (accepted)
            QCOMPARE(reader.scaledSize(), QSize(175, 263));
        const QString path = m_dir.filePath(QStringLiteral("claims.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(png);
        file.close();
        const qint64 before = peakResident();
        QString error;
        // The body is 1x1 however large the header, so even an accepted file fails to decode here.
        QVERIFY(CoverImageCache::decode(path, QSize(175, 263), CoverLook(), &error).isNull());
        QVERIFY(!error.isEmpty());
        QVERIFY(peakResident() - before < 48ll * 1024 * 1024);
    }

    // The shade a drama's cover draws over its lower half, baked in: the upper half untouched, the bottom
    // darkened by the shade's opacity; without rounded corners the image stays opaque.
    void bakesTheShadeIntoTheLowerHalf_data()
    {
        QTest::addColumn<qreal>("radius");
        QTest::newRow("square") << 0.0;
        QTest::newRow("rounded") << 14.0;
    }

    void bakesTheShadeIntoTheLowerHalf()
    {
        QFETCH(qreal, radius);
        QString error;
        const QImage plain = CoverImageCache::decode(m_good, QSize(90, 120), CoverLook(), &error);
        const QImage shaded = CoverImageCache::decode(m_good, QSize(90, 120), CoverLook(radius, true), &error);
        QCOMPARE(shaded.size(), QSize(90, 120));
        QCOMPARE(shaded.hasAlphaChannel(), radius > 0);
        const auto near = [](int a, int b) { return std::abs(a - b) <= 2; };
        const QRgb top = plain.pixel(45, 30);
        QVERIFY(near(qRed(shaded.pixel(45, 30)), qRed(top)));
        QVERIFY(near(qRed(shaded.pixel(45, 59)), qRed(top)));
        QVERIFY(near(qRed(shaded.pixel(45, 89)), qRound(qRed(top) * (1 - CoverLook::kShadeOpacity / 2))));
        QVERIFY(near(qRed(shaded.pixel(45, 119)), qRound(qRed(top) * (1 - CoverLook::kShadeOpacity))));
        QVERIFY(near(qGreen(shaded.pixel(45, 119)), qRound(qGreen(top) * (1 - CoverLook::kShadeOpacity))));
        QCOMPARE(qAlpha(shaded.pixel(0, 119)), radius > 0 ? 0 : 255);
    }

    // The address an Image asks the provider for carries the look: the provider decodes each address once,
    // into the cache entry of that very look.
    void theProviderReadsTheLookFromTheAddress()
    {
        const QUrl plain = CoverImageCache::sourceFor(m_good, CoverLook(14), 1);
        const QUrl shaded = CoverImageCache::sourceFor(m_good, CoverLook(14, true), 1);
        QVERIFY(plain != shaded);
        CoverImageCache &cache = CoverImageCache::instance();
        cache.evict(m_good);
        CoverImageProvider provider;
        const int before = cache.decodes();
        for (const QUrl &url : {plain, shaded}) {
            std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(url.path().mid(1), QSize(80, 120)));
            // The decode runs on the cache's pool; once it is done the response holds its outcome.
            QVERIFY(cache.pool().waitForDone(5000));
            QVERIFY(response->errorString().isEmpty());
        }
        QCOMPARE(cache.decodes(), before + 2);
        QString error;
        const QImage held = cache.image(m_good, QSize(80, 120), CoverLook(14, true), &error);
        QVERIFY(!cache.image(m_good, QSize(80, 120), CoverLook(14), &error).isNull());
        QCOMPARE(cache.decodes(), before + 2);
        QVERIFY(qRed(held.pixel(40, 110)) < qRed(held.pixel(40, 30)) - 40);
    }
};

QTEST_GUILESS_MAIN(TestCachedCover)
#include "tst_cached_cover.moc"
