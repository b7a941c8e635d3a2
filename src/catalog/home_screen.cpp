/*
 * Keeps the state of the home page: which tab is shown, which tabs, source groups and menu entries
 * are offered, what the back key does, and which pages and dialogs open from it. The catalogue
 * itself lives in a column object that this screen opens, closes and passes user actions to. A
 * change in the column or the screen ends in one `changed` signal, which also rebuilds the three
 * lists. Store changes first settle which source is shown, then reach the column. Tasks that push
 * a page pause the column's loading before it and wake it afterwards. A repository and a store
 * must be set before `open`.
 */
#include "catalog/home_screen.h"

#include "catalog/drama_actions.h"
#include "core/async.h"
#include "core/playback_launcher.h"
#include "store/local_store.h"
#include "ui/app_navigator.h"
#include "ui/dialogs.h"
#include "ui/icons.h"
#include "ui/widgets.h"

#include <QVariantMap>

#include <algorithm>
#include <utility>

namespace {

const QString kDetailPage = QStringLiteral("DetailScreen.qml");

struct TabInfo {
    const char16_t *label;
    // A pointer to a member, so the table can be static while `tabList` reads the icon from the
    // `Icons` instance on each call.
    const QString Icons::*icon;
};

} // namespace

HomeScreen::HomeScreen(QObject *parent)
    : QObject(parent), m_menu(new KeyedListModel(this)), m_catalog(new HomeCatalogColumn(this))
{
    // Connected first, so the lists are already rebuilt when later listeners of `changed` run.
    // `publishLists` must not emit `changed` itself, or it would call itself without end.
    connect(this, &HomeScreen::changed, this, &HomeScreen::publishLists);
    // The title, the app bar's actions, the menu and the back handling follow the column.
    connect(m_catalog, &HomeCatalogColumn::changed, this, &HomeScreen::notify);
}

void HomeScreen::publishLists()
{
    const auto publish = [this](QVariantList &shown, QVariantList current, void (HomeScreen::*signal)()) {
        // An equal list raises no signal, so frequent `changed` signals don't make views rebuild
        // their tabs or groups. The new list is stored before the signal, because listeners read
        // it back at once.
        if (shown == current)
            return;
        shown = std::move(current);
        emit (this->*signal)();
    };
    publish(m_shownTabs, tabList(), &HomeScreen::tabsChanged);
    publish(m_shownGroups, groupList(), &HomeScreen::groupsChanged);
    // Each row's key is the entry's "value", the same string `activateMenu` compares.
    QList<KeyedListModel::Row> menu;
    for (const QVariant &item : menuItems())
        menu.append({item.toMap().value(QStringLiteral("value")).toString(), item});
    m_menu->replace(std::move(menu));
}

HomeScreen::~HomeScreen()
{
    // The column is a child object, deleted only in the QObject destructor, so it still exists
    // here and can be closed properly.
    close();
}

void HomeScreen::setRepository(AppRepository *repository)
{
    // A repository without feeds counts as none, and `open` then does nothing.
    m_repository = repository && repository->feeds() ? repository : nullptr;
    m_catalog->setRepository(m_repository);
    Q_EMIT configured();
}

void HomeScreen::setAvailableWidth(qreal width)
{
    if (qFuzzyCompare(m_availableWidth, width))
        return;
    m_availableWidth = width;
    // The width decides whether the menu carries "update", so the lists must be rebuilt.
    notify();
}

void HomeScreen::notify()
{
    Q_EMIT changed();
}

// Opening and closing.

void HomeScreen::open()
{
    // Returning before `m_opened` is set lets a call made too early be repeated once the store and
    // the repository are there. After `close` the screen can't be opened again.
    if (m_opened || m_closed || !m_store || !m_repository)
        return;
    m_opened = true;
    // Taken before listening starts, so the first store change is compared with the sources the
    // column was opened on.
    m_sourcesKey = m_catalog->sourcesKey();
    m_storeConnection = connect(m_store.data(), &LocalStore::changed, this, &HomeScreen::storeChanged);
    m_catalog->open(SourceSite::byId(m_store->source()), m_store->catalogView().allSources);
}

void HomeScreen::close()
{
    if (!m_opened || m_closed)
        return;
    m_closed = true;
    disconnect(m_storeConnection);
    m_catalog->close();
}

// What the view shows.

QList<int> HomeScreen::offeredTabs() const
{
    // These numbers are positions in `kTabs` and the values of `m_tab`. A new tab needs an entry
    // there and a higher limit in `selectTab`.
    QList<int> tabs{0, 1, 2};
    if (m_store && m_store->canDownload())
        tabs.append(3);
    return tabs;
}

QVariantList HomeScreen::tabList() const
{
    const Icons &icons = Icons::instance();
    static const TabInfo kTabs[] = {{u"发现", &Icons::explore}, {u"追剧", &Icons::bookmark},
                                    {u"最近观看", &Icons::history}, {u"下载", &Icons::download}};
    QVariantList list;
    for (const int index : offeredTabs()) {
        const TabInfo &info = kTabs[index];
        list.append(QVariantMap{{QStringLiteral("index"), index},
                                {QStringLiteral("label"), QString::fromUtf16(info.label)},
                                {QStringLiteral("icon"), icons.*info.icon}});
    }
    return list;
}

QVariantList HomeScreen::groupList() const
{
    const QString current = groupId();
    QVariantList list;
    for (const SourceGroup &candidate : m_catalog->sourceGroups())
        list.append(QVariantMap{{QStringLiteral("id"), candidate.id},
                                {QStringLiteral("name"), candidate.name},
                                {QStringLiteral("current"), candidate.id == current}});
    return list;
}

QVariantList HomeScreen::menuItems() const
{
    const auto item = [](const char16_t *value, const char16_t *text, bool enabled = true) {
        return QVariantMap{{QStringLiteral("value"), QString::fromUtf16(value)},
                           {QStringLiteral("text"), QString::fromUtf16(text)},
                           {QStringLiteral("enabled"), enabled}};
    };
    QVariantList items;
    // Offered only on the catalogue tab, outside the recommendations and below the width limit. It
    // stays visible but disabled while there are no sources or an update of the group runs.
    if (m_tab == 0 && !m_catalog->showRecommendations() && m_availableWidth < HomeCatalog::kRefreshActionWidth)
        items.append(item(u"update", u"更新剧库", !m_catalog->noSources() && !m_catalog->groupBusy()));
    items.append(item(u"sources", u"站源管理"));
    items.append(item(u"users", u"用户管理"));
    items.append(item(u"settings", u"设置与备份"));
    items.append(item(u"display", u"界面模式"));
    items.append(item(u"about", u"关于Kavelin"));
    return items;
}

bool HomeScreen::handlesBack() const
{
    // Must stay true in exactly the cases where `back` would return true. Outside television mode
    // only multi-select takes the key, so on tab 2 the press is left to others.
    if (m_catalog->selecting())
        return true;
    return television() && (m_tab != 0 || !m_catalog->searchText().isEmpty());
}

// Tabs and groups.

void HomeScreen::selectTab(int index)
{
    if (index < 0 || index > 3)
        return;
    m_tab = index;
    // Leaving multi-select also happens when the current tab is chosen again.
    m_catalog->cancelSelection();
    notify();
}

void HomeScreen::changeGroup(const QString &id)
{
    if (!alive() || id == groupId())
        return;
    for (const SourceGroup &candidate : m_catalog->sourceGroups()) {
        // A group is shown through its first site; only the group of all sources asks for every
        // source. An unknown id or a group without sites changes nothing.
        if (candidate.id == id && !candidate.sites.isEmpty()) {
            changeSource(candidate.sites.first(), id == HomeCatalog::kAllGroupId);
            return;
        }
    }
}

void HomeScreen::startSelecting()
{
    if (m_tab == 0)
        m_catalog->startSelecting();
}

bool HomeScreen::back()
{
    // One press undoes one step. On a television at tab 2 with a search text, the first press
    // returns to tab 0, the second empties the search and the third returns false.
    if (m_catalog->selecting()) {
        m_catalog->cancelSelection();
        return true;
    }
    if (!television())
        return false;
    if (m_tab != 0) {
        m_tab = 0;
        notify();
        return true;
    }
    if (!m_catalog->searchText().isEmpty()) {
        m_catalog->searchChanged(QString());
        return true;
    }
    return false;
}

// Reactions.

void HomeScreen::storeChanged(LocalStore::Changes what)
{
    if (!alive())
        return;
    // Before the column redraws: it redraws for the source it is then given.
    if (what & (LocalStore::Change::Profiles | LocalStore::Change::Settings))
        sourcesChanged();
    m_catalog->storeChanged();
}

void HomeScreen::sourcesChanged()
{
    const QString key = m_catalog->sourcesKey();
    // Most settings leave the visible sources alone and stop here, without a reload.
    if (key == m_sourcesKey)
        return;
    // Must be read before the key is overwritten.
    const bool wasEmpty = m_sourcesKey.isEmpty();
    m_sourcesKey = key;
    const QList<SourceSite> visible = m_store->sources();
    if (visible.isEmpty()) {
        m_catalog->sourcesGone();
        return;
    }
    const QString shown = m_catalog->source().id;
    const bool stillShown =
        std::any_of(visible.cbegin(), visible.cend(), [&shown](const SourceSite &site) { return site.id == shown; });
    // The list stays only if the shown source is still visible and is also the store's choice.
    // With "a" shown and stored, going from "a,b" to "a,b,c" reloads nothing, while going to "b"
    // does. After an empty set the list is always read again, since `sourcesGone` emptied it. The
    // reread flag is needed because `show` otherwise ignores a source already shown.
    if (!wasEmpty && stillShown && shown == m_store->source())
        return;
    // Also when the source stays, its list must be read for the user's new rights.
    m_catalog->show(SourceSite::byId(m_store->source()), false, true);
}

// Pages and dialogs.

void HomeScreen::openRankings()
{
    fireAndForget(showRankings());
}

QCoro::Task<> HomeScreen::showRankings()
{
    if (!alive())
        co_return;
    m_catalog->pauseCatalog();
    // The screen may be destroyed while the task waits, so no member may be touched afterwards
    // before this pointer is tested.
    QPointer<HomeScreen> self(this);
    const QVariantMap properties{{QStringLiteral("repository"), QVariant::fromValue<QObject *>(m_repository.data())},
                                 {QStringLiteral("store"), QVariant::fromValue<QObject *>(m_store.data())},
                                 {QStringLiteral("initialGroupId"), groupId()}};
    co_await PageNavigator::instance().push(PageNavigator::page(u"Kavelin/Catalog", u"RankingsPage.qml"), properties);
    if (self && alive())
        m_catalog->shownAgain();
}

void HomeScreen::chooseDisplayMode()
{
    fireAndForget(pickDisplayMode());
}

QCoro::Task<> HomeScreen::pickDisplayMode()
{
    if (!alive())
        co_return;
    const QString current = m_store->displayMode();
    Dialogs::Choice choice;
    choice.title = QStringLiteral("界面模式");
    const std::pair<const char16_t *, const char16_t *> modes[] = {
        {u"auto", u"自动识别设备"}, {u"television", u"电视 / 遥控器"}, {u"standard", u"手机 / 电脑"}};
    for (const auto &[mode, text] : modes) {
        const QString key = QString::fromUtf16(mode);
        choice.rows.append({key, QString::fromUtf16(text), QString(), QString(), key == current});
    }
    choice.focus = current;
    QPointer<HomeScreen> self(this);
    const std::optional<QString> chosen = co_await Dialogs::instance().choose(std::move(choice));
    // `self` is tested before `alive()`, which is a call on this object. A dialog closed without a
    // choice saves nothing.
    if (!chosen || !self || !alive())
        co_return;
    co_await saveUserChange(this, m_store->setDisplayMode(*chosen));
}

void HomeScreen::showAbout(const QString &version)
{
    Dialogs::CustomView about;
    about.view = PageNavigator::page(u"Kavelin/Catalog", u"HomeAbout.qml");
    about.properties.insert(QStringLiteral("version"), version);
    fireAndForget(Dialogs::instance().showView(std::move(about)));
}

void HomeScreen::activateMenu(const QString &value, const QString &version)
{
    // The values come from `menuItems`; an unknown one does nothing. Users and settings are only
    // signalled, leaving their pages to whoever listens.
    if (value == u"update")
        m_catalog->refreshCatalog();
    else if (value == u"sources")
        m_catalog->manageSources();
    else if (value == u"users")
        Q_EMIT profilesRequested();
    else if (value == u"settings")
        Q_EMIT settingsRequested();
    else if (value == u"display")
        chooseDisplayMode();
    else if (value == u"about")
        showAbout(version);
}

void HomeScreen::openDrama(const QVariant &drama)
{
    // Without the test, a value of another type would turn into an empty `Drama` and be launched.
    if (drama.canConvert<Drama>())
        fireAndForget(play(drama.value<Drama>()));
}

void HomeScreen::downloadDrama(const QVariant &drama)
{
    if (drama.canConvert<Drama>())
        fireAndForget(openDetail(drama.value<Drama>()));
}

// The drama is taken by value because the task outlives the caller's argument; a reference would
// dangle after the first wait.
QCoro::Task<> HomeScreen::play(Drama drama)
{
    PlaybackLauncher &launcher = PlaybackLauncher::instance();
    // A second tap while the first launch reads the episodes would push a second player.
    if (!alive() || launcher.launching(this) || m_openingDetail)
        co_return;
    m_catalog->pauseCatalog();
    QPointer<HomeScreen> self(this);
    co_await launcher.openDirectly(this, std::move(drama), m_repository.data(), m_store.data());
    if (self)
        self->m_catalog->shownAgain();
}

QCoro::Task<> HomeScreen::openDetail(Drama drama)
{
    if (!alive() || PlaybackLauncher::instance().launching(this) || m_openingDetail)
        co_return;
    m_catalog->pauseCatalog();
    // Set before the wait, so a second tap can start neither another detail page nor a player
    // through `play`.
    m_openingDetail = true;
    QPointer<HomeScreen> self(this);
    const QVariantMap properties{{QStringLiteral("drama"), QVariant::fromValue(drama)},
                                 {QStringLiteral("repository"), QVariant::fromValue<QObject *>(m_repository.data())},
                                 {QStringLiteral("store"), QVariant::fromValue<QObject *>(m_store.data())},
                                 {QStringLiteral("download"), true}};
    co_await PageNavigator::instance().push(PageNavigator::page(u"Kavelin/Catalog", kDetailPage), properties);
    if (!self)
        co_return;
    // Unless this is cleared on return, every later `play` and `openDetail` would stop at its
    // first check.
    m_openingDetail = false;
    m_catalog->shownAgain();
}

void HomeScreen::dramaActions(const QVariant &drama)
{
    if (drama.canConvert<Drama>())
        fireAndForget(showActions(drama.value<Drama>()));
}

QCoro::Task<> HomeScreen::showActions(Drama drama)
{
    if (!alive())
        co_return;
    // The callbacks hold this guarded pointer rather than `this`, as they may run after the screen
    // is gone. Each also keeps its own copy of the drama, since the original is moved away in the
    // final call.
    QPointer<HomeScreen> self(this);
    DramaActionCallbacks callbacks;
    callbacks.onContinue = [self, drama] {
        if (self)
            self->openDrama(QVariant::fromValue(drama));
    };
    // Without downloads both callbacks stay unset; multi-select serves the batch download, so it
    // goes with them.
    if (m_catalog->downloads()) {
        callbacks.onDownload = [self, drama] {
            if (self)
                self->downloadDrama(QVariant::fromValue(drama));
        };
        callbacks.onSelect = [self, drama] {
            if (self)
                self->m_catalog->selectDrama(QVariant::fromValue(drama));
        };
    }
    co_await showDramaActions(this, std::move(drama), m_store.data(), std::move(callbacks));
}
