/*
 * Builds its data once in initTestCase(): painted cover files, four dramas, twenty categories and
 * a store in which one drama has unread updates. Each test slot then hands grab() a theme and a
 * file name, and for the two sheets also a function that opens the sheet over the visible window.
 * Besides saving the picture, grab() samples one corner pixel to tell a dimmed page from a plain
 * one. The members are shared by all rows, whereas each row gets its own window.
 */
#include "catalog/catalog_filters.h"
#include "catalog/drama_actions.h"
#include "store/local_store.h"
#include "support/gallery_cover.h"
#include "support/drama_builder.h"
#include "support/fake_repository.h"
#include "support/memory_preferences.h"
#include "support/test_support.h"
#include "ui/app_theme.h"
#include "ui/dialogs.h"

#include <QDir>
#include <algorithm>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

// The strip, the sort and filter sheet and the actions of a followed drama with updates, in the light, dark and
// television themes, saved as PNGs beside the test for a person to look at.
class TestCatalogSheetGallery : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    FakeRepository m_repository;
    // Filled in initTestCase() and passed unchanged to every window; the second entry is also the
    // base of the followed drama.
    QVariantList m_dramas;
    QVariantList m_categories;
    // Owned here; the QML scene and the actions sheet are given the raw pointer, so the store has
    // to outlast every window.
    std::unique_ptr<LocalStore> m_store;
    // Ends initTestCase() with 100 episodes, the same state the store was last given, and is what
    // actions() shows.
    Drama m_followed;

    // The index keeps the file names apart, cover-0.jpg to cover-3.jpg, and the files vanish with
    // the temporary directory.
    QString makeCover(int index, const QString &title, const QColor &from, const QColor &to)
    {
        return test::paintCover(m_dir.filePath(QStringLiteral("cover-%1.jpg").arg(index)), title, from, to);
    }

    // An empty function means that no sheet is opened. It also decides which corner check applies,
    // so a function passed here must really bring up something that dims the page.
    void grab(const QString &mode, const QString &name, const std::function<void()> &ask = {})
    {
        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        view.setInitialProperties({{QStringLiteral("mode"), mode},
                                   {QStringLiteral("repository"), QVariant::fromValue<QObject *>(&m_repository)},
                                   {QStringLiteral("store"), QVariant::fromValue<QObject *>(m_store.get())},
                                   {QStringLiteral("dramas"), m_dramas},
                                   {QStringLiteral("categories"), m_categories}});
        view.setSource(QUrl::fromLocalFile(QStringLiteral(KAVELIN_CATALOG_GALLERY_DIR "/SheetGallery.qml")));
        QVERIFY2(view.status() == QQuickView::Ready,
                 qPrintable(view.errors().isEmpty() ? QString() : view.errors().first().toString()));
        view.resize(1280, 800);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Runs only once the window is exposed, so the sheet opens over a scene that is already on
        // screen.
        if (ask)
            ask();
        // Covers decode on worker threads; give them and the animations a moment.
        QTest::qWait(1200);
        const QImage image = view.grabWindow();
        // The picture is taken first, so the sheet is in it. Closing comes before the checks
        // because a failing one returns at once and would leave the shared dialog open for the
        // next row.
        Dialogs::instance().dismiss(Dialogs::instance().request());
        QVERIFY(!image.isNull());
        // The corner shows the theme's page, dimmed (darker, never washed lighter) while a sheet is up.
        const QColor page = view.rootObject()->property("color").value<QColor>();
        QVERIFY(page.isValid());
        // A point 4 pixels in from the top left, where the page's own background is expected
        // rather than any content.
        const QColor corner = image.pixelColor(4, 4);
        if (ask) {
            // Dimming must take away more than a tenth of the lightness: a page at 0.90 needs a
            // corner under 0.81. An overlay that lightens the page fails in the dark themes as
            // well.
            QVERIFY2(corner.lightnessF() < page.lightnessF() * 0.9,
                     qPrintable(corner.name() + QStringLiteral(" over ") + page.name()));
        } else {
            // Without a sheet the largest difference in any one channel may be 2, which leaves
            // room for rounding in rendering: 250, 250, 250 against 248, 250, 251 still passes.
            QVERIFY2(std::max({std::abs(corner.red() - page.red()), std::abs(corner.green() - page.green()),
                               std::abs(corner.blue() - page.blue())}) <= 2,
                     qPrintable(corner.name() + QStringLiteral(" for ") + page.name()));
        }
        const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(name);
        QVERIFY(image.save(path));
        qInfo("saved %s", qPrintable(path));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Order matters: the entry at index 1, with the long title and 100 episodes, is used again
        // below as the followed drama.
        const QList<std::tuple<QString, QString, int, QColor, QColor>> dramas{
            {"hongguo:g1", "逆袭千金归来", 80, QColor(190, 60, 50), QColor(60, 20, 40)},
            {"hongguo:g2", "闪婚后大佬每天都在宠我，全城都在等我们离婚", 100, QColor(230, 120, 150), QColor(90, 40, 120)},
            {"hongguo:g3", "重生之我在八零年代当首富", 64, QColor(60, 130, 170), QColor(20, 40, 80)},
            {"hongguo:g4", "战神归来", 90, QColor(40, 40, 40), QColor(160, 120, 40)},
        };
        int index = 0;
        for (const auto &[id, title, episodes, from, to] : dramas) {
            // Registers the painted file under the drama's id, so the fake repository has a local
            // picture for it.
            m_repository.paths.insert(id, makeCover(index++, title, from, to));
            Drama drama = makeDrama(id, title);
            // Names under .invalid never resolve, so no cover can arrive from the network and the
            // pictures stay the same on every machine.
            drama.cover = QStringLiteral("https://img.invalid/") + id;
            drama.episodes = episodes;
            drama.category = QStringLiteral("都市");
            m_dramas << QVariant::fromValue(drama);
        }
        const QStringList names{"全部", "推荐", "都市", "甜宠", "逆袭", "古装", "年代", "悬疑", "战神", "萌宝",
                                "重生", "穿越", "虐恋", "家庭", "复仇", "职场", "校园", "玄幻", "仙侠", "喜剧"};
        // Ids run from c0 to c19 in the order of the names.
        for (int i = 0; i < names.size(); ++i)
            m_categories << QVariantMap{{QStringLiteral("id"), QStringLiteral("c%1").arg(i)},
                                        {QStringLiteral("name"), names.at(i)}};

        // A followed drama whose known episodes passed the read ones.
        m_store = std::make_unique<LocalStore>(test::administratorRecord(Json::object({{"hideVip", true}})));
        m_followed = m_dramas.at(1).value<Drama>();
        // Set back from 100 so that the store first learns of 80 episodes; the later rise to 100
        // is what counts as an update.
        m_followed.episodes = 80;
        test::wait(m_store->toggleFavorite(m_followed));
        WatchEntry entry;
        entry.drama = m_followed;
        // Episode 12 is left at 95 of 120, so it is begun but not finished.
        entry.episode = 12;
        entry.position = 95;
        entry.duration = 120;
        test::wait(m_store->saveWatch(entry));
        test::wait(m_store->setFollowStatus(m_followed, FollowStatus::Watching));
        // Must come after the follow status is saved: the store has to see the count grow from 80
        // to 100 on a drama that is already followed, or hasUpdates() below would have no change
        // to report.
        m_followed.episodes = 100;
        test::wait(m_store->refreshDrama(m_followed));
        // Checked here so that a setup without updates fails at once instead of giving a wrong
        // picture of the actions sheet.
        QVERIFY(m_store->following(m_followed.id)->hasUpdates());
        QVERIFY(m_store->hideVip());
    }

    void strip_data()
    {
        QTest::addColumn<QString>("mode");
        for (const char *mode : {"light", "dark", "television"})
            QTest::newRow(mode) << QString::fromLatin1(mode);
    }

    void strip()
    {
        QFETCH(QString, mode);
        // No function is passed, so the strip is taken without a sheet and the corner must match
        // the page colour.
        grab(mode, QStringLiteral("catalog-strip-%1.png").arg(mode));
    }

    void sheet_data() { strip_data(); }

    void sheet()
    {
        QFETCH(QString, mode);
        grab(mode, QStringLiteral("catalog-sheet-%1.png").arg(mode), [] {
            // The sheet's result is dropped rather than waited for: nobody makes a choice during
            // the test, and grab() closes the dialog once it has its picture.
            CatalogView view;
            view.sort = CatalogSort::Heat;
            view.release = QStringLiteral("ongoing");
            (void)chooseCatalogView(view);
        });
    }

    void actions_data() { strip_data(); }

    void actions()
    {
        QFETCH(QString, mode);
        grab(mode, QStringLiteral("catalog-actions-%1.png").arg(mode), [this] {
            // The handlers do nothing because none is pressed, but they are set so that the sheet
            // receives callable ones. The struct is moved in, since the sheet stays open after
            // this function returns.
            DramaActionCallbacks callbacks;
            callbacks.onContinue = [] {};
            callbacks.onDownload = [] {};
            callbacks.onSelect = [] {};
            (void)showDramaActions(m_store.get(), m_followed, m_store.get(), std::move(callbacks));
        });
    }
};

// Graphics API and style are fixed before any window or control exists; the default font can be
// read and replaced only once the application object is there.
int main(int argc, char **argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication app(argc, argv);
    QFont font = QGuiApplication::font();
    font.setFamilies({AppTheme::fontFamily()});
    QGuiApplication::setFont(font);
    TestCatalogSheetGallery test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_catalog_sheet_gallery.moc"
