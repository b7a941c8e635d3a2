/*
 * Loads CatalogGallery.qml in a fresh window for each theme, feeds it three generated episode
 * lists, checks how the first two tiles sit and writes the window to a PNG. Both test slots go
 * through grab(); the jump variant also opens the dialog and enters a number before the picture is
 * taken. The pictures are not compared with anything, so only loading, geometry and saving can
 * fail.
 */
#include "core/drama.h"
#include "ui/app_theme.h"
#include "ui/dialogs.h"
#include "support/quick_items.h"

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTest>

// Lays the catalogue's views out in the light, dark and television themes and saves each as a PNG beside the
// test, for a person to look at.
namespace {

QVariantList numbered(int count)
{
    QVariantList list;
    for (int i = 0; i < count; ++i) {
        Episode episode;
        episode.number = i + 1;
        // Every seventh episode is marked: i = 6, 13, 20 become numbers 7, 14, 21. The list of 40
        // gets five of them.
        episode.vip = i % 7 == 6;
        list << QVariant::fromValue(episode);
    }
    return list;
}

using test::findItem;

} // namespace

// grab() stays out of the slots section because Qt Test runs the private slots as tests.
class TestCatalogGallery : public QObject
{
    Q_OBJECT

    void grab(const QString &mode, const QString &name, bool jump)
    {
        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        // Has to precede setSource(), which creates the root object and gives it these values.
        view.setInitialProperties({{QStringLiteral("mode"), mode},
                                   {QStringLiteral("forty"), numbered(40)},
                                   {QStringLiteral("fiftyOne"), numbered(51)},
                                   {QStringLiteral("twoThousand"), numbered(2000)}});
        view.setSource(QUrl::fromLocalFile(QStringLiteral(KAVELIN_GALLERY_DIR "/CatalogGallery.qml")));
        QVERIFY2(view.status() == QQuickView::Ready, qPrintable(view.errors().value(0).toString()));
        view.resize(1280, 1040);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTest::qWait(300);
        if (mode == QStringLiteral("television")) {
            // A focused tile, as the remote shows it.
            auto *tile = findItem(view.contentItem(), QStringLiteral("episode-1236"));
            QVERIFY(tile);
            // Needs a shown window and a tile that already exists, hence the exposure check and
            // the pause before it.
            tile->forceActiveFocus();
        }
        if (jump) {
            auto *button = view.rootObject()->findChild<QQuickItem *>(QStringLiteral("episode-jump"));
            QVERIFY(button);
            // Emits the button's signal directly, so the test does not depend on where the button
            // lies or on pointer events.
            QMetaObject::invokeMethod(button, "clicked");
            QTest::qWait(400);
            auto *field = view.rootObject()->findChild<QQuickItem *>(QStringLiteral("dialogField"));
            QVERIFY(field);
            field->setProperty("text", QStringLiteral("99"));
            Dialogs::instance().submit(Dialogs::instance().request(), QStringLiteral("99"));
        }
        QTest::qWait(600);
        // The first two tiles of a range side by side in one row, of one size.
        QQuickItem *first = findItem(view.contentItem(), QStringLiteral("episode-1"));
        QQuickItem *second = findItem(view.contentItem(), QStringLiteral("episode-2"));
        QVERIFY(first && second);
        // Each tile's own rectangle starts at 0,0; mapping both to the scene makes them comparable
        // even if their parents differ.
        const QRectF one = first->mapRectToScene(QRectF(QPointF(), first->size()));
        const QRectF two = second->mapRectToScene(QRectF(QPointF(), second->size()));
        // Two empty tiles would pass the equal-size check, so emptiness is ruled out first.
        QVERIFY(one.width() > 0 && one.height() > 0);
        QCOMPARE(two.size(), one.size());
        QCOMPARE(two.top(), one.top());
        QVERIFY2(two.left() >= one.right(), qPrintable(QStringLiteral("%1 / %2").arg(one.right()).arg(two.left())));
        const QImage image = view.grabWindow();
        // After the grab, so the dialog is in the picture, but before the remaining checks:
        // Dialogs is a single shared instance, and a failed check would leave the request open for
        // the next row.
        if (jump)
            Dialogs::instance().dismiss(Dialogs::instance().request());
        QVERIFY(!image.isNull());
        const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(name);
        QVERIFY(image.save(path));
        qInfo("saved %s", qPrintable(path));
    }

private Q_SLOTS:
    void episodes_data()
    {
        QTest::addColumn<QString>("mode");
        for (const char *mode : {"light", "dark", "television"})
            QTest::newRow(mode) << QString::fromLatin1(mode);
    }

    void episodes()
    {
        QFETCH(QString, mode);
        grab(mode, QStringLiteral("episodes-%1.png").arg(mode), false);
    }

    // Borrows the same three rows, so both slots cover the same themes.
    void jumpDialog_data() { episodes_data(); }

    void jumpDialog()
    {
        QFETCH(QString, mode);
        grab(mode, QStringLiteral("episode-jump-%1.png").arg(mode), true);
    }
};

// Written out instead of using a QTEST macro because the graphics API and the style must be chosen
// before the first window and the first QML controls are created. The font comes after the
// application object, and only its family changes.
int main(int argc, char **argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication app(argc, argv);
    // The application's own font, for pictures that look like it.
    QFont font = QGuiApplication::font();
    font.setFamilies({AppTheme::fontFamily()});
    QGuiApplication::setFont(font);
    TestCatalogGallery test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_catalog_gallery.moc"
