#include "core/async.h"
#include "core/drama.h"
#include "support/drama_builder.h"
#include "support/page_window.h"
#include "support/quick_items.h"
#include "support/test_support.h"
#include "support/window_test.h"
#include "ui/media_pages.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

// The page "批量下载" as the catalogue pushes it: the chosen dramas listed in the order they were handed over.
class TestBatchDownloadScreen : public QObject
{
    Q_OBJECT

    test::PageWindow m_window;

private Q_SLOTS:
    void listsTheDramasInTheirOrder_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("light") << "light";
        QTest::newRow("television") << "television";
    }

    void listsTheDramasInTheirOrder()
    {
        QFETCH(QString, mode);
        m_window.show(mode);
        const QStringList titles{QStringLiteral("战神归来"), QStringLiteral("逆袭千金归来"), QStringLiteral("重生之我在八零年代当首富")};
        BatchDownloadRequest request;
        for (int i = 0; i < titles.size(); ++i)
            request.dramas << makeDrama(QStringLiteral("hongguo:b%1").arg(i), titles.at(i));
        fireAndForget(MediaPages::openBatchDownload(std::move(request), nullptr, nullptr));
        QTRY_COMPARE(m_window.depth(), 2);
        QQuickItem *page = m_window.top();
        QCOMPARE(page->objectName(), QStringLiteral("batchDownloadScreen"));
        QCOMPARE(page->property("title").toString(), QStringLiteral("批量下载"));
        for (int i = 0; i < titles.size(); ++i) {
            QQuickItem *row = nullptr;
            QTRY_VERIFY((row = test::findItem(page, QStringLiteral("batch-download-drama-%1").arg(i))));
            QCOMPARE(row->property("text").toString(), QStringLiteral("%1. ").arg(i + 1) + titles.at(i));
        }
        m_window.grab(QStringLiteral("batch-download-") + mode);
        QTest::keyClick(m_window.view.get(), Qt::Key_Escape);
        QTRY_COMPARE(m_window.depth(), 1);
        m_window.view.reset();
    }
};

WINDOW_TEST_MAIN(TestBatchDownloadScreen)
#include "tst_batch_download_screen.moc"
