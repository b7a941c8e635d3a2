#include "catalog/television_search_dialog.h"
#include "core/async.h"
#include "core/native_repository.h"
#include "core/playback_launcher.h"
#include "playback/player_screen.h"
#include "playback/player_screen_host.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/fake_player.h"
#include "support/memory_preferences.h"
#include "support/page_window.h"
#include "support/player_page_opening.h"
#include "support/quick_items.h"
#include "support/quick_pin.h"
#include "support/test_support.h"
#include "support/window_test.h"
#include "ui/app_navigator.h"
#include "ui/dialogs.h"
#include "ui/media_pages.h"
#include "ui/popups.h"
#include "ui/remote_focus.h"
#include "ui/remote_grid.h"
#include "ui/toaster.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <QKeyEvent>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>

// Every page the application pushes, and the dialogs of its television screens, walked in television mode over
// the demo core with the remote's keys alone, sent through the window: from the first focus (on a page with
// controls in its content, not its title bar) the walker tries every arrow on every control it reaches, going
// back to one by keys along the moves it has seen; of a grid or a list, every arrow on its first entries and on
// the others those pointing at a control not reached yet. It checks that each arrow leaves the focus on a
// control, that every control shows a focus frame one can see when focused (its pixels change as the focus comes
// or goes), that no value moves without a select and the menu key moves nothing, that a choice list opens on
// select and closes on back unchanged, that it reached every enabled control of the page, and that back leaves
// the page. The pages are one table: a new screen adds a row saying how to open it.
namespace {

using test::findItem;

// How a row opens what is walked.
struct Opening {
    enum class Way {
        // A page file of a QML module, pushed through the navigator with the store, the repository and `with`.
        Page,
        // A page written here around a view that the application shows inside another page.
        Wrapped,
        TelevisionSearch,
        PlayerSettings,
        PlayerEpisodes,
        // The download picker of the first plain drama.
        DownloadPicker,
        // The batch download page of three dramas, read; with "stopped" also after a stop while adding.
        BatchDownload,
        // The download list's filter dialog and its remove question, over the pushed list.
        DownloadFilters,
        DownloadRemove,
    };
    Way way = Way::Page;
    QString module;
    QString file;
    // Properties beyond the store and the repository: "drama" (the demo's first drama), "user" (the second
    // user's id, as "profileId"), "noRepository", "downloads" (the download list's request, over held downloads
    // of the demo's first drama), "selecting" (the download list in multi-select); "stopped" for the batch
    // download page.
    QStringList with;
    // An item that shows once the page has loaded what it walks, "" when it is walkable at once.
    QString ready;
    // The window's theme: television mode over the dark theme, or over the light one ("television-light").
    QString mode = QStringLiteral("television");
};

// The recommendations feed, which the home screen shows in place of its grid, on a page of its own.
const char kRecommendationsPage[] = R"(import QtQuick
import Kavelin.Ui
import Kavelin.Catalog
ScreenFrame {
    id: frame
    title: "推荐"
    property QtObject repository
    property QtObject store
    RecommendationsScreen {
        anchors.fill: parent
        repository: frame.repository
        store: frame.store
    }
}
)";

// The home's downloads tab, the download list's embedded form, on a page of its own.
const char kDownloadsTab[] = R"(import QtQuick
import Kavelin.Ui
ScreenFrame {
    id: frame
    title: "下载"
    property QtObject repository
    property QtObject store
    Loader {
        anchors.fill: parent
        Component.onCompleted: setSource(MediaPageSources.downloadsPage(),
                                         MediaPageSources.embeddedDownloads(frame.repository, frame.store))
    }
}
)";

constexpr int kKeyBudget = 260;
// Entries of one grid or list explored with every arrow; past them, an entry is tried only with the arrows
// pointing at a control not reached yet. The grid's or list's own moves are its own tests' matter.
constexpr int kFullEntries = 4;
// Pixels that must change, by more than kPixelDelta over the channels, for a focus frame to count as seen.
constexpr int kFramePixels = 100;
constexpr int kPixelDelta = 48;
// Around a control: frames are drawn just outside its edges.
constexpr qreal kFrameMargin = 6;

// Across first, then on, then back: along a list the walk then tries every arrow on its way down and up again
// instead of going back for the ones it left.
const QList<int> kArrows{Qt::Key_Left, Qt::Key_Right, Qt::Key_Down, Qt::Key_Up};

QString keyName(int key)
{
    switch (key) {
    case Qt::Key_Down: return QStringLiteral("Down");
    case Qt::Key_Up: return QStringLiteral("Up");
    case Qt::Key_Left: return QStringLiteral("Left");
    case Qt::Key_Right: return QStringLiteral("Right");
    case Qt::Key_Return: return QStringLiteral("Return");
    case Qt::Key_Back: return QStringLiteral("Back");
    default: return QString::number(key);
    }
}

QString describe(const QQuickItem *item)
{
    if (!item)
        return QStringLiteral("nothing");
    QString name = item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className()) : item->objectName();
    const QVariant label = item->property("label");
    const QVariant text = item->property("text");
    if (label.isValid() && !label.toString().isEmpty())
        name += QStringLiteral(" \"") + label.toString() + QLatin1Char('"');
    else if (text.isValid() && !text.toString().isEmpty())
        name += QStringLiteral(" \"") + text.toString().left(16) + QLatin1Char('"');
    return name;
}

// The grid or list a control is an entry of, or nullptr.
QQuickItem *entriesOf(QQuickItem *item)
{
    for (QQuickItem *at = item ? item->parentItem() : nullptr; at; at = at->parentItem()) {
        if (at->inherits("QQuickItemView")
            || at->findChild<RemoteGridController *>(QString(), Qt::FindDirectChildrenOnly))
            return at;
    }
    return nullptr;
}

// Whether `to` lies ahead of `from` in the arrow's direction.
bool ahead(const QRectF &from, const QRectF &to, int key)
{
    switch (key) {
    case Qt::Key_Up: return to.bottom() <= from.top();
    case Qt::Key_Down: return to.top() >= from.bottom();
    case Qt::Key_Left: return to.right() <= from.left();
    case Qt::Key_Right: return to.left() >= from.right();
    default: return false;
    }
}

void collectStops(QQuickItem *item, QList<QQuickItem *> &out)
{
    if (!item->isVisible())
        return;
    if (isFocusStop(item))
        out << item;
    for (QQuickItem *child : item->childItems())
        collectStops(child, out);
}

// Values a move must leave alone, by item name: what the controls under `scope` show as chosen or entered.
QHash<QString, QVariant> valuesUnder(QQuickItem *scope)
{
    QHash<QString, QVariant> values;
    const auto record = [&](QQuickItem *item, const char *property) {
        QString key = item->objectName() + QLatin1Char('.') + QLatin1String(property);
        while (values.contains(key))
            key += QLatin1Char('+');
        values.insert(key, item->property(property));
    };
    const std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
        if (!item->objectName().isEmpty()) {
            if (item->inherits("QQuickAbstractButton"))
                record(item, "checked");
            if (item->inherits("QQuickComboBox"))
                record(item, "currentIndex");
            if (item->inherits("QQuickSlider"))
                record(item, "value");
            if (item->inherits("QQuickTextInput"))
                record(item, "text");
            if (item->metaObject()->indexOfProperty("selected") >= 0)
                record(item, "selected");
        }
        for (QQuickItem *child : item->childItems())
            visit(child);
    };
    visit(scope);
    return values;
}

QString changedValues(const QHash<QString, QVariant> &before, const QHash<QString, QVariant> &after)
{
    QStringList changed;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (after.contains(it.key()) && after.value(it.key()) != it.value())
            changed << it.key() + QStringLiteral(": ") + it.value().toString() + QStringLiteral(" -> ")
                           + after.value(it.key()).toString();
    }
    return changed.join(QStringLiteral(", "));
}

// An item's own box in the window: a text input's bounding rectangle is its text's.
QRectF sceneBox(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(QPointF(0, 0), item->size()));
}

// Where a control lies in one picture of the window, and whether all of it (with its frame's margin) shows there.
struct Place {
    QRectF rect;
    bool shown = false;
};

// Pixels of `from` in `before` that differ from those of `to` in `after` by more than `delta` over the channels.
int changedPixels(const QImage &before, const QRectF &from, const QImage &after, const QRectF &to, int delta = kPixelDelta)
{
    const QRect a = from.toAlignedRect();
    const QRect b = QRect(to.toAlignedRect().topLeft(), a.size());
    int changed = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = before.pixel(a.x() + x, a.y() + y);
            const QRgb q = after.pixel(b.x() + x, b.y() + y);
            if (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > delta)
                ++changed;
        }
    }
    return changed;
}

} // namespace

Q_DECLARE_METATYPE(Opening)

class TestTelevisionWalk : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    bool m_queued = false;
    std::shared_ptr<MemoryPreferences> m_preferences = test::administratorRecord(Json::object({{"forceLogin", false}}));
    std::optional<LocalStore> m_store;
    std::optional<NativeRepository> m_repository;
    test::PageWindow m_window;
    QList<Drama> m_dramas;
    QString m_user;
    int m_frames = 0;

    // One picture of the window with where each control lay in it.
    struct Shot {
        QImage image;
        QHash<QQuickItem *, Place> places;
    };

    struct Node {
        QPointer<QQuickItem> item;
        QString name;
        QSet<int> tried;
        QHash<int, QQuickItem *> moves;
        bool frameSeen = false;
        // An entry of a grid or list past its first ones.
        bool sparse = false;
    };

    // What is walked: the page on top, or the dialog over it.
    QPointer<QQuickItem> m_scope;
    bool m_inDialog = false;
    std::map<QQuickItem *, Node> m_nodes;
    QHash<QQuickItem *, int> m_entries;
    Shot m_shot;
    QHash<QString, QVariant> m_values;
    PreferenceMap m_stored;
    int m_keys = 0;
    QPointer<QQuickItem> m_shotFocus;
    QString m_mode;
    bool m_moveSaved = false;

    [[nodiscard]] QQuickWindow *window() const { return m_window.view.get(); }
    [[nodiscard]] QQuickItem *focused() const { return window()->activeFocusItem(); }

    QList<QQuickItem *> stops() const
    {
        QList<QQuickItem *> found;
        if (m_scope)
            collectStops(m_scope, found);
        return found;
    }

    [[nodiscard]] bool inScope(QQuickItem *item) const
    {
        return item && m_scope && (item == m_scope || m_scope->isAncestorOf(item));
    }

    // Where `item` and its frame's margin show in the window: inside the window and every clipping item around it.
    [[nodiscard]] Place placeOf(QQuickItem *item) const
    {
        const QRectF own = sceneBox(item);
        QRectF visible(QPointF(0, 0), window()->size());
        for (QQuickItem *at = item->parentItem(); at; at = at->parentItem()) {
            if (at->clip())
                visible &= sceneBox(at);
        }
        const QRectF rect = own.adjusted(-kFrameMargin, -kFrameMargin, kFrameMargin, kFrameMargin) & visible;
        return Place{rect, visible.contains(own)};
    }

    Shot take()
    {
        Shot shot;
        shot.image = window()->grabWindow();
        for (QQuickItem *stop : stops())
            shot.places.insert(stop, placeOf(stop));
        return shot;
    }

    // Waits for the frames that let a key's fades (120 to 150 ms, 16.7 ms a frame) run out, the reveal of a newly
    // focused control among them, then for the marks of `items` to settle: alike to the pixel in two pictures a
    // few frames apart, so that a fade still under way shows between them.
    Shot settled(const QList<QQuickItem *> &items)
    {
        frames(9);
        const auto alike = [&](const Shot &a, const Shot &b) {
            for (QQuickItem *item : items) {
                const Place p = a.places.value(item);
                const Place q = b.places.value(item);
                if (p.rect != q.rect)
                    return false;
                if (p.shown && q.shown && changedPixels(a.image, p.rect, b.image, q.rect, 0) > 0)
                    return false;
            }
            return true;
        };
        Shot last = take();
        for (int round = 0; round < 100; ++round) {
            frames(3);
            Shot next = take();
            const bool done = alike(last, next);
            last = std::move(next);
            if (done)
                return last;
        }
        qWarning("the marks kept changing");
        return last;
    }

    Node &node(QQuickItem *item)
    {
        auto it = m_nodes.find(item);
        if (it == m_nodes.end()) {
            it = m_nodes.emplace(item, Node{item, describe(item), {}, {}, false, false}).first;
            if (QQuickItem *entries = entriesOf(item))
                it->second.sparse = ++m_entries[entries] > kFullEntries;
        }
        return it->second;
    }

    // A focus that came or went from `item` between two settled pictures shows in its pixels.
    void checkFrame(QQuickItem *item, const Shot &before, const Shot &after, bool gained)
    {
        const Place p = before.places.value(item);
        const Place q = after.places.value(item);
        if (!p.shown || !q.shown || p.rect.size() != q.rect.size())
            return;
        const int changed = changedPixels(before.image, p.rect, after.image, q.rect);
        QVERIFY2(changed >= kFramePixels,
                 qPrintable(QStringLiteral("%1 shows no focus frame when it %2 the focus (%3 pixels changed)")
                                .arg(describe(item), gained ? QStringLiteral("takes") : QStringLiteral("loses"))
                                .arg(changed)));
        node(item).frameSeen = true;
    }

    void checkValues(const QString &after)
    {
        const QHash<QString, QVariant> values = valuesUnder(m_scope);
        const QString changed = changedValues(m_values, values);
        QVERIFY2(changed.isEmpty(), qPrintable(after + QStringLiteral(" changed ") + changed));
        QVERIFY2(m_preferences->cache == m_stored, qPrintable(after + QStringLiteral(" stored a change")));
        m_values = values;
    }

    void send(int key)
    {
        ++m_keys;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(window(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(window(), &release);
    }

    // Waits for `count` frames, the reveal after a focus move among them.
    void frames(int count)
    {
        const int start = m_frames;
        if (!QTest::qWaitFor([&] {
                window()->update();
                return m_frames >= start + count;
            }, 20000))
            qWarning("no frame came after the key");
    }

    // One arrow from the focused control; where the focus went. Pictures are taken only where a focus frame is
    // still to be seen: as the focus comes to a control whose frame was not seen yet, and as it leaves it.
    QQuickItem *step(int key)
    {
        QQuickItem *from = focused();
        const QString what = describe(from) + QStringLiteral(" + ") + keyName(key);
        send(key);
        QQuickItem *to = focused();
        const auto seen = [this](QQuickItem *item) { return m_nodes.count(item) && m_nodes.at(item).frameSeen; };
        const bool gains = to != from && !seen(to);
        const bool loses = to != from && !seen(from) && m_shotFocus == from;
        std::optional<Shot> after;
        if (gains || loses)
            after = settled({from, to});
        else
            frames(2);
        to = focused();
        const bool reached = m_nodes.count(to);
        [&] {
            QVERIFY2(isFocusStop(to), qPrintable(what + QStringLiteral(" left the focus on ") + describe(to)));
            QVERIFY2(inScope(to), qPrintable(what + QStringLiteral(" left the page for ") + describe(to)));
        }();
        if (QTest::currentTestFailed())
            return nullptr;
        checkValues(what);
        if (QTest::currentTestFailed())
            return nullptr;
        if (after) {
            if (gains && m_shotFocus != to)
                checkFrame(to, m_shot, *after, true);
            if (loses && !QTest::currentTestFailed() && m_shot.places.contains(from))
                checkFrame(from, m_shot, *after, false);
            if (!m_moveSaved && to != from) {
                save(QStringLiteral("moved"), after->image);
                m_moveSaved = true;
            }
            m_shot = std::move(*after);
            m_shotFocus = focused();
        }
        Node &origin = node(from);
        origin.tried.insert(key);
        origin.moves.insert(key, to);
        if (!reached)
            visit(to);
        return QTest::currentTestFailed() ? nullptr : to;
    }

    // A control reached for the first time; a choice list opens on select, moves inside, closes on back.
    void visit(QQuickItem *item)
    {
        node(item);
        if (!item->inherits("QQuickComboBox"))
            return;
        auto *popup = item->property("popup").value<QObject *>();
        QVERIFY(popup);
        const int current = item->property("currentIndex").toInt();
        send(Qt::Key_Return);
        QTRY_VERIFY2(popup->property("opened").toBool(), qPrintable(describe(item) + " opens on select"));
        send(Qt::Key_Down);
        QCOMPARE(item->property("currentIndex").toInt(), current);
        send(Qt::Key_Back);
        QTRY_VERIFY2(!popup->property("visible").toBool(), qPrintable(describe(item) + " closes on back"));
        QTRY_COMPARE(focused(), item);
        QCOMPARE(item->property("currentIndex").toInt(), current);
        checkValues(describe(item) + QStringLiteral(" opened and closed"));
        m_shot = settled({item});
        m_shotFocus = item;
    }

    // The keys that lead, along the moves seen so far, to a control with an arrow not tried yet.
    // The first arrow still to try from a control, 0 for none: every arrow, or on an entry of a grid or list past
    // its first ones whose frame was seen, those pointing at a control not reached yet outside that grid or list.
    int wanted(const Node &node) const
    {
        if (!node.item || !isFocusStop(node.item))
            return 0;
        QList<QRectF> unreached;
        if (node.sparse) {
            QQuickItem *entries = entriesOf(node.item);
            for (QQuickItem *stop : stops()) {
                if (!m_nodes.count(stop) && entriesOf(stop) != entries)
                    unreached << sceneBox(stop);
            }
        }
        const QRectF box = sceneBox(node.item);
        for (int key : kArrows) {
            if (node.tried.contains(key))
                continue;
            if (!node.sparse || !node.frameSeen)
                return key;
            for (const QRectF &stop : std::as_const(unreached)) {
                if (ahead(box, stop, key))
                    return key;
            }
        }
        return 0;
    }

    std::optional<QList<int>> pathToUntried(QQuickItem *from)
    {
        std::deque<QQuickItem *> queue{from};
        QHash<QQuickItem *, std::pair<QQuickItem *, int>> came;
        came.insert(from, {nullptr, 0});
        while (!queue.empty()) {
            QQuickItem *at = queue.front();
            queue.pop_front();
            const Node &here = m_nodes.at(at);
            if (wanted(here) != 0) {
                QList<int> keys;
                for (QQuickItem *back = at; back != from; back = came.value(back).first)
                    keys.prepend(came.value(back).second);
                return keys;
            }
            for (auto it = here.moves.cbegin(); it != here.moves.cend(); ++it) {
                if (!came.contains(it.value()) && m_nodes.count(it.value())) {
                    came.insert(it.value(), {at, it.key()});
                    queue.push_back(it.value());
                }
            }
        }
        return std::nullopt;
    }

    void walkAll()
    {
        QQuickItem *at = focused();
        visit(at);
        while (!QTest::currentTestFailed() && m_keys < kKeyBudget) {
            if (const int key = wanted(node(at))) {
                at = step(key);
                if (!at)
                    return;
                continue;
            }
            const std::optional<QList<int>> path = pathToUntried(at);
            if (!path) {
                // No move seen leads on from here (an entry reached last): an arrow not tried yet may.
                const Node &here = node(at);
                const auto untried = std::find_if(kArrows.cbegin(), kArrows.cend(),
                                                  [&](int key) { return !here.tried.contains(key); });
                if (untried == kArrows.cend() || !std::any_of(m_nodes.cbegin(), m_nodes.cend(), [this](const auto &entry) {
                        return wanted(entry.second) != 0;
                    }))
                    return;
                at = step(*untried);
                if (!at)
                    return;
                continue;
            }
            // The moves seen may change as the page scrolls: follow the path while it holds.
            for (int key : *path) {
                QQuickItem *expected = node(at).moves.value(key);
                at = step(key);
                if (!at)
                    return;
                if (at != expected)
                    break;
            }
        }
    }

    void open(const Opening &opening)
    {
        QVariantMap properties{{QStringLiteral("store"), QVariant::fromValue<QObject *>(&*m_store)}};
        if (!opening.with.contains(QStringLiteral("noRepository")))
            properties.insert(QStringLiteral("repository"), QVariant::fromValue<QObject *>(&*m_repository));
        if (opening.with.contains(QStringLiteral("drama")))
            properties.insert(QStringLiteral("drama"), QVariant::fromValue(m_dramas.first()));
        if (opening.with.contains(QStringLiteral("user")))
            properties.insert(QStringLiteral("profileId"), m_user);
        const bool downloads = opening.with.contains(QStringLiteral("downloads"))
                               || opening.way == Opening::Way::DownloadFilters
                               || opening.way == Opening::Way::DownloadRemove;
        if (downloads) {
            queueDownloads();
            // The home's tab makes its own request.
            if (opening.way != Opening::Way::Wrapped)
                properties.insert(QStringLiteral("request"), QVariant::fromValue(DownloadsRequest{}));
        }
        switch (opening.way) {
        case Opening::Way::Page:
        case Opening::Way::Wrapped: {
            QUrl page = PageNavigator::page(opening.module, opening.file);
            if (opening.way == Opening::Way::Wrapped) {
                QFile file(m_data.filePath(opening.file));
                const char *text = opening.file == u"DownloadsTab.qml" ? kDownloadsTab : kRecommendationsPage;
                QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) > 0);
                file.close();
                page = QUrl::fromLocalFile(file.fileName());
            }
            fireAndForget(PageNavigator::instance().push(page, properties));
            QTRY_COMPARE(m_window.depth(), 2);
            QTRY_VERIFY(!m_window.stack()->property("busy").toBool());
            m_scope = m_window.top();
            if (opening.with.contains(QStringLiteral("selecting"))) {
                QObject *controller = m_scope->property("controller").value<QObject *>();
                QVERIFY(controller);
                QTRY_VERIFY(controller->property("body").toString() == u"list");
                QMetaObject::invokeMethod(controller, "startSelecting");
            }
            break;
        }
        case Opening::Way::DownloadFilters:
        case Opening::Way::DownloadRemove: {
            fireAndForget(PageNavigator::instance().push(PageNavigator::page(u"Kavelin/Media", u"DownloadsScreen.qml"),
                                                         properties));
            QTRY_COMPARE(m_window.depth(), 2);
            QTRY_VERIFY(!m_window.stack()->property("busy").toBool());
            QObject *controller = m_window.top()->property("controller").value<QObject *>();
            QVERIFY(controller);
            QTRY_VERIFY(controller->property("body").toString() == u"list");
            if (opening.way == Opening::Way::DownloadFilters) {
                QMetaObject::invokeMethod(controller, "chooseFilters");
                openedDialog(QStringLiteral("download-filter-status-all"));
            } else {
                QMetaObject::invokeMethod(controller, "queueCommand", Q_ARG(QString, QStringLiteral("remove")));
                openedDialog(QStringLiteral("dialogNo"));
            }
            break;
        }
        case Opening::Way::TelevisionSearch: {
            TelevisionSearch search;
            search.title = QStringLiteral("搜索 红果");
            search.recent = {QStringLiteral("总裁"), QStringLiteral("重生")};
            search.repository = &*m_repository;
            search.suggestions = true;
            fireAndForget([](TelevisionSearch request) -> QCoro::Task<> {
                co_await showTelevisionSearch(std::move(request));
            }(std::move(search)));
            openedDialog(QStringLiteral("television-search-input"));
            break;
        }
        case Opening::Way::DownloadPicker: {
            DownloadPickerRequest request;
            request.detail = test::wait(m_repository->detail(m_dramas.at(6)));
            request.preferences = QVariant::fromValue(m_store->downloadPreferences());
            fireAndForget([](DownloadPickerRequest picker) -> QCoro::Task<> {
                (void)co_await MediaPages::openDownloadPicker(std::move(picker));
            }(std::move(request)));
            QTRY_COMPARE(m_window.depth(), 2);
            QTRY_VERIFY(!m_window.stack()->property("busy").toBool());
            m_scope = m_window.top();
            break;
        }
        case Opening::Way::BatchDownload: {
            // Nothing is fetched: the walk looks at the page, not at the transfers.
            DemoCoreControl::apply(Json{{"downloadsHeld", true}});
            BatchDownloadRequest request;
            request.dramas = {m_dramas.at(6), m_dramas.at(9), m_dramas.at(10)};
            fireAndForget(MediaPages::openBatchDownload(std::move(request), &*m_repository, &*m_store));
            QTRY_COMPARE(m_window.depth(), 2);
            QTRY_VERIFY(!m_window.stack()->property("busy").toBool());
            m_scope = m_window.top();
            QObject *batch = m_scope->property("controller").value<QObject *>();
            QVERIFY(batch);
            QTRY_VERIFY(!batch->property("running").toBool() && batch->property("canSubmit").toBool());
            if (opening.with.contains(QStringLiteral("stopped"))) {
                DemoCoreControl::apply(Json{{"delays", {{"enqueueDownloads", 800}}}});
                QMetaObject::invokeMethod(batch, "submit");
                QTRY_VERIFY(batch->property("running").toBool());
                QMetaObject::invokeMethod(batch, "stop");
                QTRY_VERIFY(!batch->property("running").toBool());
                DemoCoreControl::apply(Json{{"delays", nullptr}});
            }
            break;
        }
        case Opening::Way::PlayerSettings:
        case Opening::Way::PlayerEpisodes: {
            const DramaDetail detail = test::wait(m_repository->detail(m_dramas.first()));
            test::openPlayerPage(PlayerLaunch::online(detail, 0), &*m_repository, &*m_store);
            QTRY_COMPARE(m_window.depth(), 2);
            auto *screen = m_window.top()->property("screen").value<PlayerScreen *>();
            QVERIFY(screen);
            QTRY_VERIFY(!screen->loading());
            QTRY_COMPARE(focused() ? focused()->objectName() : QString(), QStringLiteral("tv-play-pause"));
            QObject *controls = findItem(m_window.top(), QStringLiteral("tv-player-surface"))
                                    ->property("model").value<QObject *>();
            const bool settings = opening.way == Opening::Way::PlayerSettings;
            QMetaObject::invokeMethod(controls, settings ? "openSettings" : "openEpisodes");
            openedDialog(settings ? QStringLiteral("tv-settings-title") : QStringLiteral("tv-select-episode-1"));
            break;
        }
        }
        if (QTest::currentTestFailed())
            return;
        if (!opening.ready.isEmpty()) {
            QTRY_VERIFY2(findItem(m_scope, opening.ready) && findItem(m_scope, opening.ready)->isVisible(),
                         qPrintable(opening.ready));
            // The focus kit hands a page that was still loading to its content in the next frame.
            frames(2);
        }
        // The first focus: where the page or dialog puts it, or the focus kit once the frame has passed; on a
        // page with controls in its content, not on its title bar.
        QTRY_VERIFY2(isFocusStop(focused()) && inScope(focused()),
                     qPrintable(QStringLiteral("first focus on ") + describe(focused())));
        if (auto *header = m_scope->property("header").value<QQuickItem *>()) {
            auto *content = m_scope->property("contentItem").value<QQuickItem *>();
            QVERIFY(content);
            if (firstInReadingOrder(content))
                QTRY_VERIFY2(!header->isAncestorOf(focused()),
                             qPrintable(QStringLiteral("first focus on the title bar's ") + describe(focused())));
        }
    }

    // A picture of the row's page saved beside the test as <what>-<row>.png, and into $KAVELIN_SHOTS when set,
    // for a person to look at.
    static void save(const QString &what, const QImage &image)
    {
        const QString name = what + QLatin1Char('-')
                             + QString::fromUtf8(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))
                             + QStringLiteral(".png");
        QStringList folders{QCoreApplication::applicationDirPath()};
        if (const QString shots = qEnvironmentVariable("KAVELIN_SHOTS"); !shots.isEmpty() && QDir().mkpath(shots))
            folders << shots;
        for (const QString &folder : std::as_const(folders)) {
            if (!image.save(QDir(folder).filePath(name)))
                qWarning("could not save %s", qPrintable(QDir(folder).filePath(name)));
        }
    }

    void show(const QString &mode)
    {
        m_window.show(mode);
        m_mode = mode;
        connect(window(), &QQuickWindow::frameSwapped, this, [this] { ++m_frames; });
    }

    // Two episodes of the demo's first drama in the download list, held so that they stay as they are.
    void queueDownloads()
    {
        if (m_queued)
            return;
        DemoCoreControl::apply(Json{{"downloadsHeld", true}});
        const DramaDetail detail = test::wait(m_repository->detail(m_dramas.first()));
        QCOMPARE(test::wait(m_repository->enqueueDownloads(detail, detail.episodes.mid(0, 2), 720)), qint64(2));
        m_queued = true;
    }

    void openedDialog(const QString &name)
    {
        QTRY_VERIFY(!Dialogs::instance().kind().isEmpty());
        QTRY_VERIFY(findItem(window()->contentItem(), name) && findItem(window()->contentItem(), name)->isVisible());
        m_scope = Popups::enclosingItem(findItem(window()->contentItem(), name));
        QVERIFY(m_scope);
        m_inDialog = true;
        auto *host = Popups::popupOf(m_scope);
        QVERIFY(host);
        QTRY_VERIFY(host->property("opened").toBool());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_data.isValid());
        DemoCoreControl::reset();
        (void)DemoCoreControl::data(Json{{"action", "initialize"}, {"directory", m_data.path().toStdString()}});
        m_store.emplace(m_preferences, &test::quickHash);
        m_repository.emplace();
        m_repository->setStore(&*m_store);
        const QString admin = m_store->profile().id;
        test::wait(m_store->saveProfile(admin, m_store->profile().name, test::kAdministratorPin, {}, true));
        test::wait(m_store->saveProfile(std::nullopt, QStringLiteral("小明"), std::nullopt,
                                        {QStringLiteral("hongguo")}, true));
        m_user = m_store->profiles().last().id;
        m_dramas = test::wait(m_repository->catalog(QStringLiteral("hongguo"))).items;
        QVERIFY(!m_dramas.isEmpty());
        PlayerScreenHost::setPlayerFactory([] { return std::unique_ptr<Player>(std::make_unique<FakePlayer>()); });
        show(QStringLiteral("television"));
    }

    void cleanup()
    {
        Dialogs::instance().dismiss(Dialogs::instance().request());
        PageNavigator::instance().popToFirstPage();
        QTRY_COMPARE(m_window.depth(), 1);
        QTRY_VERIFY(Dialogs::instance().kind().isEmpty());
        Toaster::instance().dismiss();
        test::wait(m_store->waitForQueuedWork());
        m_nodes.clear();
        m_entries.clear();
        m_scope = nullptr;
        m_inDialog = false;
        m_keys = 0;
        m_moveSaved = false;
    }

    void cleanupTestCase()
    {
        m_window.view.reset();
        PlayerScreenHost::setPlayerFactory({});
        m_repository.reset();
        m_store.reset();
    }

    void walk_data()
    {
        QTest::addColumn<Opening>("opening");
        using Way = Opening::Way;
        const QString app = QStringLiteral("Kavelin/App");
        const QString catalog = QStringLiteral("Kavelin/Catalog");
        const QStringList none;
        const QStringList noRepository{QStringLiteral("noRepository")};
        // The page, the test executable that walks it (two share the rows, so that each stays short), and how
        // to open it.
        const QList<std::tuple<const char *, int, Opening>> rows{
            {"settings", 1, {Way::Page, app, QStringLiteral("SettingsScreen.qml"), none, {}}},
            {"users", 1, {Way::Page, app, QStringLiteral("ProfilesScreen.qml"), noRepository, {}}},
            {"user editor", 1, {Way::Page, app, QStringLiteral("ProfileEditor.qml"),
                                {QStringLiteral("user"), QStringLiteral("noRepository")}, {}}},
            {"storage", 1, {Way::Page, app, QStringLiteral("StorageScreen.qml"), none, QStringLiteral("figures")}},
            {"download preferences", 1, {Way::Page, app, QStringLiteral("DownloadPreferencesScreen.qml"),
                                         noRepository, {}}},
            {"network and resources", 1, {Way::Page, app, QStringLiteral("ResourceSettingsScreen.qml"), none,
                                          QStringLiteral("form")}},
            {"sources", 1, {Way::Page, catalog, QStringLiteral("SourcesScreen.qml"), none, {}}},
            // Ready once the boards are in: until then the page starts on its title bar.
            {"rankings", 1, {Way::Page, catalog, QStringLiteral("RankingsPage.qml"), none,
                             QStringLiteral("category-hongguo-hot")}},
            {"detail", 2, {Way::Page, catalog, QStringLiteral("DetailScreen.qml"), {QStringLiteral("drama")},
                           QStringLiteral("start-play")}},
            {"recommendations", 2, {Way::Wrapped, catalog, QStringLiteral("RecommendationsPage.qml"), none,
                                    QStringLiteral("recommendations-grid")}},
            {"search dialog", 2, {Way::TelevisionSearch, {}, {}, none, {}}},
            {"player settings dialog", 2, {Way::PlayerSettings, {}, {}, none, {}}},
            {"player settings dialog in light", 1, {Way::PlayerSettings, {}, {}, none, {}, QStringLiteral("television-light")}},
            {"player episode dialog", 2, {Way::PlayerEpisodes, {}, {}, none, {}}},
            {"download picker", 1, {Way::DownloadPicker, {}, {}, none, QStringLiteral("enqueue-downloads")}},
            {"batch download", 2, {Way::BatchDownload, {}, {}, none, QStringLiteral("submit-batch-downloads")}},
            {"batch download stopped", 1, {Way::BatchDownload, {}, {}, {QStringLiteral("stopped")},
                                           QStringLiteral("submit-batch-downloads")}},
            {"home downloads tab", 1, {Way::Wrapped, {}, QStringLiteral("DownloadsTab.qml"),
                                       {QStringLiteral("downloads")}, QStringLiteral("downloads-list")}},
            {"downloads in multi-select", 2, {Way::Page, QStringLiteral("Kavelin/Media"),
                                              QStringLiteral("DownloadsScreen.qml"),
                                              {QStringLiteral("downloads"), QStringLiteral("selecting")},
                                              QStringLiteral("downloads-batch-bar")}},
            {"download filter dialog", 1, {Way::DownloadFilters, {}, {}, none, {}}},
            {"download remove question", 2, {Way::DownloadRemove, {}, {}, none, {}}},
        };
        for (const auto &[tag, program, opening] : rows) {
            if (program == KAVELIN_WALK_PROGRAM)
                QTest::newRow(tag) << opening;
        }
    }

    void walk()
    {
        QFETCH(Opening, opening);
        if (opening.mode != m_mode)
            show(opening.mode);
        open(opening);
        if (QTest::currentTestFailed())
            return;
        test::wait(m_store->waitForQueuedWork());
        m_values = valuesUnder(m_scope);
        m_stored = m_preferences->cache;
        // The menu key, which no page of these takes, moves nothing.
        QQuickItem *first = focused();
        send(Qt::Key_Menu);
        frames(2);
        QCOMPARE(focused(), first);
        checkValues(QStringLiteral("Menu"));
        m_shot = settled({first});
        m_shotFocus = first;
        save(QStringLiteral("first"), m_shot.image);
        walkAll();
        if (QTest::currentTestFailed()) {
            save(QStringLiteral("failed"), window()->grabWindow());
            return;
        }
        QVERIFY2(m_keys < kKeyBudget, "the walk ran out of keys");

        // Every enabled control of the page was reached, and each one's frame was seen at least once; of a grid,
        // its first cells.
        QStringList missed;
        QStringList unseen;
        QSet<QQuickItem *> gridsReached;
        for (const auto &[item, reached] : m_nodes) {
            if (QQuickItem *entries = entriesOf(item))
                gridsReached.insert(entries);
        }
        for (QQuickItem *stop : stops()) {
            QQuickItem *grid = entriesOf(stop);
            if (grid && gridsReached.contains(grid))
                continue;
            if (!m_nodes.count(stop))
                missed << describe(stop);
        }
        for (const auto &[item, reached] : m_nodes) {
            if (reached.item && !reached.frameSeen)
                unseen << reached.name;
        }
        QVERIFY2(missed.isEmpty(), qPrintable(QStringLiteral("not reached: ") + missed.join(QStringLiteral(", "))));
        QVERIFY2(unseen.isEmpty(), qPrintable(QStringLiteral("focus frame never seen: ") + unseen.join(QStringLiteral(", "))));

        // Back leaves what was walked.
        const int depth = m_window.depth();
        send(Qt::Key_Back);
        if (m_inDialog)
            QTRY_VERIFY(Dialogs::instance().kind().isEmpty());
        else
            QTRY_COMPARE(m_window.depth(), depth - 1);
    }
};

WINDOW_TEST_MAIN(TestTelevisionWalk)

#include "television_walk.moc"
