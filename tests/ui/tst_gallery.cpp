/*
 * Renders the shared QML views in real windows and checks the pixels. The picture tests go through
 * grab(), which loads the gallery page, optionally focuses an item or raises a dialog, saves the
 * window as a PNG and checks a corner pixel. The comparison tests write a small QML page with the
 * tile on the left and a reference built from plain items on the right, then compare the two pixel
 * by pixel. The covers and dramas are prepared once in initTestCase and shared by the gallery
 * grabs.
 */
#include "support/gallery_cover.h"
#include "support/drama_builder.h"
#include "support/fake_repository.h"
#include "ui/app_theme.h"
#include "ui/dialogs.h"
#include "ui/file_dialogs.h"
#include "ui/toaster.h"

#include <QDir>
#include <QFile>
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

#include <algorithm>
#include <functional>
#include <tuple>

// Lays the shared views out in the light, dark and television themes and saves each as a PNG beside the test,
// for a person to look at.
class TestGallery : public QObject
{
    Q_OBJECT

    // How far two ways of blending a soft edge over one pixel may differ, on a straight edge and in a corner.
    static constexpr int kEdgeTolerance = 8;
    static constexpr int kCornerTolerance = 40;

    // Holds the painted covers and the generated QML pages, and is removed with the test object.
    // The saved pictures go beside the executable instead, so they outlast the run.
    QTemporaryDir m_dir;
    FakeRepository m_repository;
    // Set by the tests whose grab shows a request of the dialog host, which dims the page behind it.
    bool m_expectScrim = false;
    // Filled once by initTestCase and handed to the gallery page by each grab.
    QVariantList m_dramas;

    QString makeCover(int index, const QString &title, const QColor &from, const QColor &to)
    {
        return test::paintCover(m_dir.filePath(QStringLiteral("cover-%1.jpg").arg(index)), title, from, to);
    }

    // Builds on makeDrama and overrides what the tiles show. The cover address uses the reserved
    // "invalid" domain, which never resolves; the picture comes from the repository's paths,
    // looked up by id.
    static Drama drama(const QString &id, const QString &title, int episodes, bool vip, const QString &category)
    {
        Drama drama = makeDrama(id, title);
        drama.cover = QStringLiteral("https://img.invalid/") + id;
        drama.episodes = episodes;
        drama.category = category;
        drama.vip = vip ? Drama::Vip::Yes : Drama::Vip::No;
        return drama;
    }

    // Shows `body` in a small themed window of `mode` with `tile` on its left and what it is compared with 140
    // pixels to the right of it, over the page background.
    void showSideBySide(QQuickView &view, const QString &name, const QByteArray &body, const QVariantMap &properties)
    {
        // The page has to be a file on disk because the view loads it by URL. Callers pass a bare
        // name such as "RangeTile", which becomes "RangeTile.qml" in the temporary folder.
        const QString path = m_dir.filePath(name + QStringLiteral(".qml"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // `body` is pasted inside the root item after the background rectangle, so its items paint
        // above the page colour. It may open with property declarations, which then belong to root
        // and can be set through `properties` or later from the test. It must contain an item with
        // the id `tile`, as the alias refers to it.
        file.write(R"(import QtQuick
import Kavelin.Ui
ThemedLayout {
    id: root
    width: 300; height: 100
    property string mode
    readonly property alias tile: tile
    television: mode === "television"
    theme: mode === "dark" ? AppTheme.dark
         : mode === "television" ? AppTheme.televisionTheme(AppTheme.dark) : AppTheme.light
    Rectangle { anchors.fill: parent; color: root.theme.pageBackground }
)" + body + "}\n");
        // Closing flushes the text, so the engine reads a complete page.
        file.close();
        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        // Must come before setSource, which creates the root object; set this way, the values are
        // in place before the first frame. A failed QVERIFY in this helper returns only from the
        // helper, so callers check currentTestFailed() before touching the root object.
        view.setInitialProperties(properties);
        view.setSource(QUrl::fromLocalFile(path));
        QVERIFY2(view.status() == QQuickView::Ready, qPrintable(view.errors().value(0).toString()));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }

    // Whether the box drawn around `tile` matches the one `offset` pixels to its right, leaving out `content`:
    // edges and fill must match; the round corners' soft edges are blended a little differently along the
    // diagonal, so they get more room.
    static bool sameBox(const QImage &image, const QQuickItem *tile, const QRectF &content, int offset)
    {
        // Item coordinates serve directly as pixel positions here, so the image must have a device
        // pixel ratio of 1 and the tile must stand on whole pixels.
        const QRectF bounds(QPointF(0, 0), tile->size());
        const qreal corner = tile->property("radius").toReal() + 2;
        const QPoint origin = tile->position().toPoint();
        // Index 0 holds the straight edges and the fill, index 1 the corners. `at` remembers where
        // each worst difference was first seen, for the warning.
        int worst[2] = {0, 0};
        QPoint at[2];
        // Starts two pixels outside the box and ends two beyond it, so an outline that is too
        // large or shifted is caught as well. For a tile 97 wide at x 20 with an offset of 140,
        // columns 18 to 118 are compared with 158 to 258, inside the 300 pixel window.
        for (int y = -2; y < bounds.height() + 2; ++y) {
            for (int x = -2; x < bounds.width() + 2; ++x) {
                const QPointF centre(x + 0.5, y + 0.5);
                if (content.contains(centre))
                    continue;
                // A pixel counts as a corner only when it is near an edge in both directions. With
                // a radius of 8 the limit is 10: in a 97 by 56 tile, the centre (3.5, 5.5) is in a
                // corner, while (48.5, 0.5) is on the straight top edge.
                const bool inCorner = std::min(centre.x(), bounds.width() - centre.x()) < corner
                                      && std::min(centre.y(), bounds.height() - centre.y()) < corner;
                const QRgb a = image.pixel(origin.x() + x, origin.y() + y);
                const QRgb b = image.pixel(origin.x() + offset + x, origin.y() + y);
                // The largest difference of a single channel: (200, 100, 50) against (205, 97, 50)
                // gives 5, which passes on an edge.
                const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                        std::abs(qBlue(a) - qBlue(b))});
                if (d > worst[inCorner]) {
                    worst[inCorner] = d;
                    at[inCorner] = QPoint(x, y);
                }
            }
        }
        // The callers see only true or false, so the size and place of the mismatch are printed
        // here.
        if (worst[0] > kEdgeTolerance)
            qWarning("off by %d at %d,%d", worst[0], at[0].x(), at[0].y());
        if (worst[1] > kCornerTolerance)
            qWarning("corner off by %d at %d,%d", worst[1], at[1].x(), at[1].y());
        return worst[0] <= kEdgeTolerance && worst[1] <= kCornerTolerance;
    }

    // `ask` makes a request of Dialogs or FileDialogs once the window shows; the grab then holds its host.
    void grab(const QString &mode, const QString &name, const char *focusOn, bool dialog = false,
              const std::function<void(QQuickView &)> &ask = {})
    {
        // Each grab has its own view and engine, so focus and page state don't carry over. The
        // dialog and toast singletons do.
        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        view.setInitialProperties({{QStringLiteral("mode"), mode},
                                   {QStringLiteral("repository"), QVariant::fromValue<QObject *>(&m_repository)},
                                   {QStringLiteral("dramas"), m_dramas},
                                   {QStringLiteral("showDialog"), dialog}});
        // The folder macro must expand to a string literal, since it is joined with the file name
        // at compile time.
        view.setSource(QUrl::fromLocalFile(QStringLiteral(KAVELIN_GALLERY_DIR "/Gallery.qml")));
        QVERIFY2(view.status() == QQuickView::Ready, qPrintable(view.errors().isEmpty() ? QString()
                                                                                       : view.errors().first().toString()));
        view.resize(1280, 1040);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // `focusOn` names a property of the gallery's root that holds an item. With a null pointer
        // nothing is given focus.
        if (focusOn) {
            auto *target = view.rootObject()->property(focusOn).value<QQuickItem *>();
            QVERIFY(target);
            target->forceActiveFocus();
            QVERIFY(target->hasActiveFocus());
        }
        if (ask)
            ask(view);
        // Covers decode on worker threads; give them and the animations a moment.
        QTest::qWait(1200);
        const QImage image = view.grabWindow();
        // Ends the request after the picture is taken but before any check that could return
        // early; otherwise it would stay in the singleton and show up in the next test. Both hosts
        // are told, because this function doesn't know which one `ask` used.
        if (ask) {
            Dialogs::instance().dismiss(Dialogs::instance().request());
            FileDialogs::instance().cancel(FileDialogs::instance().request());
        }
        QVERIFY(!image.isNull());
        const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(name);
        QVERIFY(image.save(path));
        // The corner shows the theme's page; the dialog host's scrim dims it (darker, never a light wash over a
        // dark page).
        const QColor page = view.rootObject()->property("color").value<QColor>();
        const QColor corner = image.pixelColor(4, 4);
        // Relative to the page, so it works for light and dark themes: a page of lightness 0.5
        // must come out below 0.45. A request made without m_expectScrim gets neither this check
        // nor the exact one below.
        if (m_expectScrim) {
            QVERIFY2(corner.lightnessF() < page.lightnessF() * 0.9,
                     qPrintable(corner.name() + QStringLiteral(" over ") + page.name()));
        } else if (!ask && !dialog) {
            // Allows two steps per channel for rounding. Skipped when the gallery shows its own
            // dialog, where the corner may not be the plain page.
            QVERIFY2(std::max({std::abs(corner.red() - page.red()), std::abs(corner.green() - page.green()),
                               std::abs(corner.blue() - page.blue())}) <= 2,
                     qPrintable(corner.name() + QStringLiteral(" for ") + page.name()));
        }
        // The enlarged tile row is made only for the plain gallery pictures, as a request covers
        // the page.
        if (ask) {
            qInfo("saved %s", qPrintable(path));
            return;
        }
        // The tile row again at twice the size, for the details.
        const QString tiles = QString(path).replace(QStringLiteral(".png"), QStringLiteral("-tiles.png"));
        // Doubles a strip of 1280 by 320 starting at row 40. Both sides grow by the same factor,
        // so keeping the aspect ratio gives exactly 2560 by 640.
        QVERIFY(image.copy(0, 40, 1280, 320).scaled(2560, 640, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(tiles));
        qInfo("saved %s", qPrintable(path));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // When this fails, Qt Test runs none of the test functions, which would all lack their
        // covers and pages.
        QVERIFY(m_dir.isValid());
        const QList<std::tuple<QString, QString, int, bool, QString, QColor, QColor>> dramas{
            {"d1", "逆袭千金归来", 80, false, "都市", QColor(190, 60, 50), QColor(60, 20, 40)},
            {"d2", "闪婚后大佬每天都在宠我", 100, true, "甜宠", QColor(230, 120, 150), QColor(90, 40, 120)},
            {"d3", "重生之我在八零年代当首富", 64, false, "年代", QColor(60, 130, 170), QColor(20, 40, 80)},
            {"d4", "战神归来", 90, true, "逆袭", QColor(40, 40, 40), QColor(160, 120, 40)},
            {"d5", "长公主她不装了", 72, false, "古装", QColor(120, 40, 60), QColor(220, 170, 90)},
        };
        int index = 0;
        for (const auto &[id, title, episodes, vip, category, from, to] : dramas) {
            // The index only makes the file names distinct, from cover-0.jpg to cover-4.jpg. The
            // repository finds a cover by the drama's id, so the same id has to go into both the
            // map and the drama.
            m_repository.paths.insert(id, makeCover(index++, title, from, to));
            m_dramas << QVariant::fromValue(drama(id, title, episodes, vip, category));
        }
        // No cover from the repository: the failed view with "重试海报".
        m_dramas << QVariant::fromValue(drama(QStringLiteral("d6"), QStringLiteral("海报暂不可用的短剧"), 30, false,
                                              QStringLiteral("悬疑")));
        // No id: only the placeholder, shade and labels.
        m_dramas << QVariant::fromValue(drama(QString(), QStringLiteral("未知短剧"), 0, false, QStringLiteral("短剧")));
        Toaster::instance().show(QStringLiteral("未能保存，请检查存储空间和权限后重试。"), 600000);
    }

    // A failed grab leaves the next one's expectation as it was.
    void cleanup() { m_expectScrim = false; }

    void light() { grab(QStringLiteral("light"), QStringLiteral("gallery-light.png"), nullptr); }
    void dark() { grab(QStringLiteral("dark"), QStringLiteral("gallery-dark.png"), nullptr); }
    void televisionTile() { grab(QStringLiteral("television"), QStringLiteral("gallery-television.png"), "focusTile"); }
    void televisionEpisode()
    {
        grab(QStringLiteral("television"), QStringLiteral("gallery-television-episode.png"), "focusEpisode");
    }
    void televisionButton()
    {
        grab(QStringLiteral("television"), QStringLiteral("gallery-television-button.png"), "focusButton");
    }
    void televisionDialog()
    {
        // Sets showDialog, so the gallery opens its own dialog instead of going through the
        // Dialogs singleton, and focus must land on that dialog's button.
        grab(QStringLiteral("television"), QStringLiteral("gallery-television-dialog.png"), "dialogButton", true);
    }

    void hostedDialogs_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("kind");
        // Every theme with every kind of request gives nine rows, named like "dark choice".
        for (const char *mode : {"light", "dark", "television"}) {
            for (const char *kind : {"confirm", "choice", "text"}) {
                const QString row = QString::fromLatin1(mode) + u' ' + QString::fromLatin1(kind);
                QTest::newRow(qPrintable(row)) << QString::fromLatin1(mode) << QString::fromLatin1(kind);
            }
        }
    }

    void hostedDialogs()
    {
        QFETCH(QString, mode);
        QFETCH(QString, kind);
        // Capturing `kind` by reference is fine because grab calls this before it returns. The
        // results of the requests are dropped: no answer is needed for a picture, and grab
        // dismisses the request afterwards.
        const auto ask = [&kind](QQuickView &view) {
            Dialogs &dialogs = Dialogs::instance();
            if (kind == QStringLiteral("confirm")) {
                (void)dialogs.confirm({QStringLiteral("从备份恢复用户与记录？"),
                                       QStringLiteral("将使用这份备份替换损坏的用户配置、追剧、观看记录和偏好。"
                                                      "建议先导出原始配置；已下载视频保留。"),
                                       QStringLiteral("继续恢复"), {}});
            } else if (kind == QStringLiteral("choice")) {
                Dialogs::Choice choice;
                choice.title = QStringLiteral("下载《闪婚后大佬每天都在宠我》第 1 至 30 集，请选择画质");
                choice.rows = {{QStringLiteral("sd"), QStringLiteral("标清"), QStringLiteral("480P · 约 150 MB"),
                                QStringLiteral("sd"), false},
                               {QStringLiteral("hd"), QStringLiteral("高清"), QStringLiteral("720P · 约 300 MB"),
                                QStringLiteral("hd"), true},
                               {QStringLiteral("fhd"), QStringLiteral("超清"), QStringLiteral("1080P · 约 600 MB"),
                                QStringLiteral("high_quality"), false}};
                choice.note = QStringLiteral("画质越高，占用的存储空间越大。");
                (void)dialogs.choose(std::move(choice));
            } else {
                Dialogs::TextEntry entry;
                entry.title = QStringLiteral("登录 管理员");
                entry.label = QStringLiteral("密码");
                entry.obscured = true;
                entry.submitLabel = QStringLiteral("登录");
                // Refuses whatever is typed, so the submit below leaves the dialog open with this
                // error instead of closing it.
                entry.check = [](const QString &) { return QStringLiteral("密码不正确"); };
                (void)dialogs.enterText(std::move(entry));
                // A refused try, so that the typed dots and the error line show too.
                QTest::qWait(400);
                // The host needs a moment to build the dialog before its field can be found by
                // object name. A failed check here leaves only the lambda; grab still goes on and
                // dismisses the request.
                auto *field = view.rootObject()->findChild<QQuickItem *>(QStringLiteral("dialogField"));
                QVERIFY(field);
                // The field's text only makes the dots appear. What is checked is the string
                // passed to submit, so both are set.
                field->setProperty("text", QStringLiteral("1234"));
                dialogs.submit(dialogs.request(), QStringLiteral("1234"));
            }
        };
        // Set before the grab and put back by cleanup, which runs after every row even when a
        // check fails.
        m_expectScrim = true;
        grab(mode, QStringLiteral("dialog-%1-%2.png").arg(kind, mode), nullptr, false, ask);
    }

    // The episode tile draws its box itself: in every theme and state, and in both forms, it must come out as the
    // RemoteFrame every other target draws, up to the blending of the soft edges.
    void episodeTileMarksAsTheFrame_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("focused");
        // Three themes, two forms and four states make 24 rows, named like "light paged resting".
        for (const char *mode : {"light", "dark", "television"}) {
            for (const bool compact : {false, true}) {
                for (const auto &[selected, focused, state] :
                     {std::tuple{false, false, "resting"}, std::tuple{true, false, "selected"},
                      std::tuple{false, true, "focused"}, std::tuple{true, true, "selected and focused"}}) {
                    const QString row = QStringLiteral("%1 %2 %3").arg(QString::fromLatin1(mode),
                                                                       compact ? u"compact" : u"paged",
                                                                       QString::fromLatin1(state));
                    QTest::newRow(qPrintable(row)) << QString::fromLatin1(mode) << compact << selected << focused;
                }
            }
        }
    }

    void episodeTileMarksAsTheFrame()
    {
        QFETCH(QString, mode);
        QFETCH(bool, compact);
        QFETCH(bool, selected);
        QFETCH(bool, focused);
        QQuickView view;
        // The reference starts at x 160 and the tile at 20, which is the offset of 140 passed to
        // sameBox. The frame borrows the tile's size, radius and border width, so the comparison
        // is about how the box is drawn and coloured, not about those values.
        showSideBySide(view, QStringLiteral("TileAndFrame"), R"(    property bool compact
    property bool selected
    property bool focused
    RemoteEpisodeButton {
        id: tile
        x: 20; y: 20; width: 97; height: root.compact ? 34 : 56
        number: 7; vip: true; compact: root.compact; current: root.selected; hasAction: true
    }
    RemoteFrame {
        x: 160; y: 20; width: tile.width; height: tile.height
        theme: root.theme; outlined: true; selected: root.selected; focused: root.focused
        radius: tile.radius; border.width: tile.borderWidth
    }
)", {{QStringLiteral("mode"), mode}, {QStringLiteral("compact"), compact}});
        // The helper's own checks can't end this function, and without a loaded page there is no
        // root object to use.
        if (QTest::currentTestFailed())
            return;
        auto *tile = view.rootObject()->property("tile").value<QQuickItem *>();
        QVERIFY(tile);
        // Changed after the first frame, so that the tile fades into its state as the frame does.
        view.rootObject()->setProperty("selected", selected);
        view.rootObject()->setProperty("focused", focused);
        // The `focused` property drives only the reference frame. The tile reacts to real active
        // focus, so it has to be given that as well.
        if (focused) {
            tile->forceActiveFocus();
            QVERIFY(tile->hasActiveFocus());
        }
        QTest::qWait(400);
        const QImage image = view.grabWindow().convertToFormat(QImage::Format_ARGB32);
        QVERIFY(!image.isNull());
        // sameBox reads item coordinates as pixels, which a scaled screen would break.
        QCOMPARE(image.devicePixelRatio(), 1.0);

        // The content (the number and the premium mark) is left out. Edges and fill must match; the round
        // corners' soft edges are blended a little differently along the diagonal, so they get more room.
        const QRectF content = (tile->property("labelRect").toRectF() | tile->property("markRect").toRectF())
                                   .adjusted(-2, -2, 2, 2);
        QVERIFY(sameBox(image, tile, content, 140));
    }

    // A grid that reuses its tiles rebinds one and then moves it: the tile shows its new state in the first frame
    // instead of fading from the state of the tile it was.
    void reusedTileShowsItsStateAtOnce()
    {
        QQuickView view;
        // The reference is selected from the start and so already shows the final look, while the
        // tile begins unselected and must reach that look without a fade.
        showSideBySide(view, QStringLiteral("ReusedTile"), R"(    property bool selected
    RemoteEpisodeButton {
        id: tile
        x: 40; y: 20; width: 97; height: 56
        number: 7; current: root.selected; hasAction: true
    }
    RemoteFrame {
        x: 180; y: 20; width: tile.width; height: tile.height
        theme: root.theme; outlined: true; selected: true
        radius: tile.radius; border.width: tile.borderWidth
    }
)", {{QStringLiteral("mode"), QStringLiteral("light")}});
        if (QTest::currentTestFailed())
            return;
        auto *tile = view.rootObject()->property("tile").value<QQuickItem *>();
        QVERIFY(tile);
        // No wait may be put between this change and the grab: a finished fade would look the same
        // as an immediate change, and the test could no longer tell them apart.
        view.rootObject()->setProperty("selected", true);
        // The move after the rebinding is what marks the tile as reused. It also brings the tile
        // from 40 to 20, hence the offset of 160 to the frame at 180.
        tile->setX(20);
        const QImage image = view.grabWindow().convertToFormat(QImage::Format_ARGB32);
        QVERIFY(!image.isNull());
        const QRectF content = tile->property("labelRect").toRectF().adjusted(-2, -2, 2, 2);
        QVERIFY(sameBox(image, tile, content, 160));
    }

    // The compact browser's range buttons draw as the outlined buttons they replaced: the outline at rest, the
    // primary fill for the focused range, a light fill under the pointer and the television focus ring.
    void episodeRangeTileMarks_data()
    {
        QTest::addColumn<QString>("mode");
        // A state can hold several words. "filled" and "focused" are searched for within it, so
        // "filled focused" sets both; "hovered" must be the whole state.
        QTest::addColumn<QString>("state");
        QTest::newRow("light resting") << "light" << "resting";
        QTest::newRow("light filled") << "light" << "filled";
        QTest::newRow("light hovered") << "light" << "hovered";
        QTest::newRow("dark filled") << "dark" << "filled";
        QTest::newRow("television focused") << "television" << "focused";
        QTest::newRow("television filled and focused") << "television" << "filled focused";
    }

    void episodeRangeTileMarks()
    {
        QFETCH(QString, mode);
        QFETCH(QString, state);
        QQuickView view;
        // The reference is built from plain items and reads focus from the tile itself. Fill and
        // ring are decided separately: a filled and focused range on television keeps the primary
        // fill but takes the ring's border width and colour, while a focused one without fill gets
        // the light surface.
        showSideBySide(view, QStringLiteral("RangeTile"), R"(    property bool filled
    property bool hovered
    EpisodeRangeTile {
        id: tile
        x: 20; y: 20
        theme: root.theme; television: root.television; text: "1951-2000"; filled: root.filled; hasAction: true
    }
    Rectangle {
        readonly property bool ringed: root.television && tile.activeFocus
        x: 160; y: 20; width: tile.width; height: tile.height
        radius: 7
        color: root.filled ? root.theme.primary
             : ringed || root.hovered ? root.theme.surfaceContainerHighest : "transparent"
        border.width: ringed ? root.theme.focusBorderWidth : 1
        border.color: ringed ? root.theme.focusBorderColor : root.filled ? root.theme.primary : root.theme.outline
        Text {
            anchors.centerIn: parent
            text: tile.text
            font.pixelSize: 12
            color: root.filled ? root.theme.onPrimary : root.theme.onSurface
        }
    }
)", {{QStringLiteral("mode"), mode},
                                   {QStringLiteral("filled"), state.contains(QLatin1String("filled"))}});
        if (QTest::currentTestFailed())
            return;
        auto *tile = view.rootObject()->property("tile").value<QQuickItem *>();
        QVERIFY(tile);
        // The page sets no size for the tile, so this checks the one it gives itself: its implicit
        // width and a height of 28.
        QCOMPARE(tile->size(), QSizeF(tile->implicitWidth(), 28));
        if (state.contains(QLatin1String("focused"))) {
            tile->forceActiveFocus();
            QVERIFY(tile->hasActiveFocus());
        }
        // The reference can't see the pointer, so its state is set by property, while the tile
        // gets a real mouse move to its centre.
        if (state == QLatin1String("hovered")) {
            view.rootObject()->setProperty("hovered", true);
            QTest::mouseMove(&view, tile->mapToScene(QPointF(tile->width() / 2, tile->height() / 2)).toPoint());
        }
        QTest::qWait(400);
        const QImage image = view.grabWindow().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.devicePixelRatio(), 1.0);
        const QRectF label = tile->property("labelRect").toRectF();
        // An empty rectangle would leave the glyphs in the box comparison, where the two texts may
        // differ in smoothing.
        QVERIFY(label.width() > 0);
        // The label fits with ten pixels to each side, centred, on whole pixels.
        QCOMPARE(tile->implicitWidth(), std::ceil(label.width() + 20));
        // For a label 58.3 wide, the tile is 79 wide (78.3 rounded up) and the label's centre must
        // be at 39.5, 14.
        QCOMPARE(label.center(), QPointF(tile->width() / 2, tile->height() / 2));
        QVERIFY(sameBox(image, tile, label.adjusted(-2, -2, 2, 2), 140));
    }

    // The tile draws its number and premium mark itself: they must come out where, as large and as dark as a
    // text item and an icon laid out as the tile lays them out, up to the smoothing of the glyphs' edges.
    void episodeTileTextAsTextItems_data()
    {
        // The rows cover one, two and four digit numbers, with and without the mark, as both the
        // width of the number and the mark move the text.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("vip");
        QTest::addColumn<bool>("selected");
        QTest::newRow("light 1 paged") << "light" << 1 << false << false << false;
        QTest::newRow("light 12 paged VIP") << "light" << 12 << false << true << false;
        QTest::newRow("dark 2000 paged VIP selected") << "dark" << 2000 << false << true << true;
        QTest::newRow("light 7 compact VIP") << "light" << 7 << true << true << false;
        QTest::newRow("dark 88 compact") << "dark" << 88 << true << false << false;
        QTest::newRow("television 2000 compact VIP selected") << "television" << 2000 << true << true << true;
    }

    void episodeTileTextAsTextItems()
    {
        QFETCH(QString, mode);
        QFETCH(int, number);
        QFETCH(bool, compact);
        QFETCH(bool, vip);
        QFETCH(bool, selected);
        QQuickView view;
        // The number and mark are centred as one group. In the compact form the mark adds 2 + 15,
        // so a number 9 wide in a tile of 97 starts at (97 - 9 - 17) / 2 = 35.5; without the mark
        // it starts at 44. The icon is a child of the text and so moves with it.
        showSideBySide(view, QStringLiteral("TileAndText"), R"(    property int number
    property bool compact
    property bool vip
    property bool selected
    RemoteEpisodeButton {
        id: tile
        x: 20; y: 20; width: 97; height: root.compact ? 34 : 56
        number: root.number; vip: root.vip; compact: root.compact; current: root.selected; hasAction: true
    }
    RemoteFrame {
        id: frame
        x: 160; y: 20; width: tile.width; height: tile.height
        theme: root.theme; outlined: true; selected: root.selected
        radius: tile.radius; border.width: tile.borderWidth
        readonly property real gap: root.compact ? 2 : root.theme.spacingXSmall
        readonly property real markSize: root.compact ? 15 : 18
        Text {
            id: label
            x: (frame.width - width - (root.vip ? frame.gap + frame.markSize : 0)) / 2
            anchors.verticalCenter: parent.verticalCenter
            text: root.number
            font.pixelSize: root.compact ? 14 : 20
            font.weight: root.selected ? Font.Bold : Font.Medium
            color: root.theme.onSurface
            AppIcon {
                visible: root.vip
                x: label.width + frame.gap
                anchors.verticalCenter: label.verticalCenter
                glyph: Icons.premium
                size: frame.markSize
                color: root.theme.tertiary
            }
        }
    }
)", {{QStringLiteral("mode"), mode},
                                   {QStringLiteral("number"), number},
                                   {QStringLiteral("compact"), compact},
                                   {QStringLiteral("vip"), vip},
                                   {QStringLiteral("selected"), selected}});
        if (QTest::currentTestFailed())
            return;
        QTest::qWait(300);
        auto *tile = view.rootObject()->property("tile").value<QQuickItem *>();
        QVERIFY(tile);
        const QImage image = view.grabWindow().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.devicePixelRatio(), 1.0);

        const QRectF label = tile->property("labelRect").toRectF();
        const QRectF mark = tile->property("markRect").toRectF();
        // The tile must report a mark exactly when the episode is premium, because the split below
        // relies on it.
        QCOMPARE(mark.isEmpty(), !vip);
        // The margin of three pixels is wider than the one pixel of shift allowed later, so
        // slightly moved glyphs are still measured whole. Rounding goes outward to whole pixels.
        const QRect content = (label | mark).adjusted(-3, -3, 3, 3).toAlignedRect();
        const QPoint origin = tile->position().toPoint();
        const int offset = 140;
        // Ink is what differs clearly from the tile's fill beside the number; the number's part of a VIP tile
        // ends where the mark's box begins.
        struct Ink {
            // Kept in the tile's coordinates without the shift, so the drawn and expected bounds
            // can be compared directly.
            QRect bounds;
            // The sum of the differences of all ink pixels, a measure of how bold the glyphs are.
            // It may be off by a fifth: an expected 5000 allows 1000 either way.
            qint64 weight = 0;
            // The pixel farthest from the fill, which in a dark theme is the lightest one. It
            // stands for the glyph's core colour, as edge pixels are mixed with the fill.
            QRgb darkest = 0;
            int strongest = 0;
        };
        // Measures the columns from `from` up to but not including `to`. A shift of 0 reads the
        // tile, and `offset` reads the reference.
        const auto inkOf = [&](int shift, int from, int to) {
            // Sampled in the empty margin left of the number at half height, separately for each
            // side. The mark is measured against this same pixel.
            const QRgb fill = image.pixel(origin.x() + shift + content.left(), origin.y() + int(tile->height() / 2));
            Ink ink;
            for (int y = content.top(); y <= content.bottom(); ++y) {
                for (int x = from; x < to; ++x) {
                    const QRgb pixel = image.pixel(origin.x() + shift + x, origin.y() + y);
                    const int d = std::max({std::abs(qRed(pixel) - qRed(fill)), std::abs(qGreen(pixel) - qGreen(fill)),
                                            std::abs(qBlue(pixel) - qBlue(fill))});
                    // Drops the faint smoothing pixels: on a channel filled with 240, a value of
                    // 200 differs by 40 and is ignored, while 30 differs by 210 and counts.
                    if (d <= 48)
                        continue;
                    ink.bounds |= QRect(x, y, 1, 1);
                    ink.weight += d;
                    if (d > ink.strongest) {
                        ink.strongest = d;
                        ink.darkest = pixel;
                    }
                }
            }
            return ink;
        };
        // QRect::right() is the last column inside, so one is added to make an end that is not
        // included. A mark starting at 52.4 splits at 52, giving its partly covered first column
        // to the mark.
        const int split = vip ? int(std::floor(mark.x())) : content.right() + 1;
        // Without a premium mark the second range is empty and the loop skips it.
        const QList<std::tuple<const char *, int, int>> parts{{"number", content.left(), split},
                                                              {"mark", split, vip ? content.right() + 1 : split}};
        for (const auto &[part, from, to] : parts) {
            if (from == to)
                continue;
            const Ink drawn = inkOf(0, from, to);
            const Ink expected = inkOf(offset, from, to);
            // Guards against a reference that drew nothing, with which an equally blank tile would
            // agree.
            QVERIFY2(!expected.bounds.isEmpty(), part);
            // Built before the check so that a failure shows both rectangles, position first and
            // then size.
            const QString at = QStringLiteral("%1: drawn %2,%3 %4x%5, expected %6,%7 %8x%9")
                                   .arg(QString::fromLatin1(part))
                                   .arg(drawn.bounds.x())
                                   .arg(drawn.bounds.y())
                                   .arg(drawn.bounds.width())
                                   .arg(drawn.bounds.height())
                                   .arg(expected.bounds.x())
                                   .arg(expected.bounds.y())
                                   .arg(expected.bounds.width())
                                   .arg(expected.bounds.height());
            QVERIFY2(std::abs(drawn.bounds.left() - expected.bounds.left()) <= 1
                         && std::abs(drawn.bounds.right() - expected.bounds.right()) <= 1
                         && std::abs(drawn.bounds.top() - expected.bounds.top()) <= 1
                         && std::abs(drawn.bounds.bottom() - expected.bounds.bottom()) <= 1,
                     qPrintable(at));
            // As heavy (a bold number stays bold) and of the same colour at its core.
            QVERIFY2(std::abs(drawn.weight - expected.weight) <= expected.weight / 5,
                     qPrintable(QStringLiteral("%1: ink %2, expected %3")
                                    .arg(QString::fromLatin1(part))
                                    .arg(drawn.weight)
                                    .arg(expected.weight)));
            // Compares the core colours channel by channel, which catches a number or mark in the
            // wrong theme colour even when its shape and weight fit.
            QVERIFY2(std::max({std::abs(qRed(drawn.darkest) - qRed(expected.darkest)),
                               std::abs(qGreen(drawn.darkest) - qGreen(expected.darkest)),
                               std::abs(qBlue(drawn.darkest) - qBlue(expected.darkest))})
                         <= 48,
                     qPrintable(QStringLiteral("%1: colour %2, expected %3")
                                    .arg(QString::fromLatin1(part), QColor(drawn.darkest).name(),
                                         QColor(expected.darkest).name())));
        }
    }

    void hostedSaveDialog()
    {
        // Leaves m_expectScrim false, so this grab only saves the picture and makes no corner
        // check. The save is never answered with a place: grab cancels it, and the bytes are not
        // written.
        grab(QStringLiteral("dark"), QStringLiteral("dialog-save-dark.png"), nullptr, false, [](QQuickView &) {
            (void)FileDialogs::instance().saveFile(QByteArrayLiteral("{}"), QStringLiteral("kavelin-用户备份.json"));
        });
    }
};

// Written out instead of using a Qt Test main macro because the graphics API and the style have to
// be chosen before any window or QML page exists.
int main(int argc, char **argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication app(argc, argv);
    // The application's own font, for pictures that look like it.
    QFont font = QGuiApplication::font();
    // Only the families are replaced, so the size and other settings of the default font stay. The
    // application object must exist first, as it supplies that default.
    font.setFamilies({AppTheme::fontFamily()});
    QGuiApplication::setFont(font);
    // Declared after the application, so it and the repository it holds are destroyed before the
    // application is.
    TestGallery test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_gallery.moc"
