#pragma once

#include "catalog/home_catalog_column.h"
#include "core/app_repository.h"
#include "core/drama.h"
#include "core/source_site.h"
#include "store/store_binding.h"
#include "ui/keyed_list_model.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// The controller of the home screen, its shell: the tabs, the source groups and which one is shown, the "更多"
// menu, the about panel, the back handling, and the launches and pages any tab opens. The catalogue column of
// "发现" is its `catalog`, which it makes, configures and pauses around those pages. The root builds one per
// active user and access epoch; it serves that user until it is destroyed.
class HomeScreen : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(HomeController)

    // Kept only when it has feeds to read.
    Q_PROPERTY(AppRepository *repository READ repository WRITE setRepository NOTIFY configured)
    Q_PROPERTY(LocalStore *store READ store WRITE setStore NOTIFY configured)
    // The layout the view is in, and the width it has: they decide the menu and the back handling.
    Q_PROPERTY(bool television READ television WRITE setTelevision NOTIFY changed)
    Q_PROPERTY(qreal availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY changed)
    Q_PROPERTY(HomeCatalogColumn *catalog READ catalog CONSTANT)

    Q_PROPERTY(int tab READ tab NOTIFY changed)
    // The offered tabs as maps of "index", "label" and "icon".
    Q_PROPERTY(QVariantList tabs READ shownTabs NOTIFY tabsChanged)
    // The groups of the source switch as maps of "id", "name" and "current".
    Q_PROPERTY(QVariantList groups READ shownGroups NOTIFY groupsChanged)
    Q_PROPERTY(QString groupId READ groupId NOTIFY changed)
    Q_PROPERTY(QString groupName READ groupName NOTIFY changed)
    // The "更多" menu as maps of "value", "text" and "enabled".
    // Keyed, so that an item changing its state keeps its delegate while the menu is open.
    Q_PROPERTY(KeyedListModel *menu READ menuModel CONSTANT)
    // Back is refused and handled by back().
    Q_PROPERTY(bool handlesBack READ handlesBack NOTIFY changed)

public:
    explicit HomeScreen(QObject *parent = nullptr);
    ~HomeScreen() override;

    [[nodiscard]] AppRepository *repository() const { return m_repository; }
    void setRepository(AppRepository *repository);
    [[nodiscard]] LocalStore *store() const { return m_store; }
    void setStore(LocalStore *store) { m_store.set(store); }
    [[nodiscard]] bool television() const { return m_catalog->television(); }
    void setTelevision(bool television) { m_catalog->setTelevision(television); }
    [[nodiscard]] qreal availableWidth() const { return m_availableWidth; }
    void setAvailableWidth(qreal width);
    [[nodiscard]] HomeCatalogColumn *catalog() const { return m_catalog; }

    [[nodiscard]] int tab() const { return m_tab; }
    [[nodiscard]] QString groupId() const { return m_catalog->groupId(); }
    [[nodiscard]] QString groupName() const { return m_catalog->group().name; }
    [[nodiscard]] QVariantList menuItems() const;
    [[nodiscard]] bool handlesBack() const;
    // The tab indices offered: "下载" only with the download right.
    [[nodiscard]] QList<int> offeredTabs() const;

    // Starts the screen for the store's user and the source it chose: the catalogue column and the listener of
    // the store. Once.
    Q_INVOKABLE void open();
    // Stops everything the screen started; late results are dropped. The destructor closes an open screen.
    Q_INVOKABLE void close();

    Q_INVOKABLE void selectTab(int index);
    Q_INVOKABLE void changeGroup(const QString &id);
    void changeSource(const SourceSite &site, bool allSources = false) { m_catalog->show(site, allSources); }
    Q_INVOKABLE void openRankings();
    Q_INVOKABLE void chooseDisplayMode();
    // The about dialog with the application's version.
    Q_INVOKABLE void showAbout(const QString &version);
    // A "更多" item by its value; the shell's own pages ("users", "settings") are raised as signals.
    Q_INVOKABLE void activateMenu(const QString &value, const QString &version = {});
    // "多选下载" over "发现".
    Q_INVOKABLE void startSelecting();
    // A tile's tap or continue: plays the drama (a Drama).
    Q_INVOKABLE void openDrama(const QVariant &drama);
    // A drama's download: its detail page, which opens its download picker.
    Q_INVOKABLE void downloadDrama(const QVariant &drama);
    Q_INVOKABLE void dramaActions(const QVariant &drama);
    // A refused back: ends multi-select, goes back to "发现", or empties the search text. False when nothing
    // was left to undo, so the page may be left.
    Q_INVOKABLE bool back();

    QCoro::Task<> showRankings();
    // Plays `drama` through the process's launcher, awaiting the player; ignored while a launch from here runs.
    QCoro::Task<> play(Drama drama);
    QCoro::Task<> openDetail(Drama drama);

Q_SIGNALS:
    void configured();
    void changed();
    // The lists views build repeaters from: raised only when their content changes, so a repeater keeps its
    // items (and the focus and pointer in them) across the screen's many other changes.
    void tabsChanged();
    void groupsChanged();
    // The shell's pages: "用户管理", "设置与备份", "追剧同步".
    void profilesRequested();
    void settingsRequested();
    void lanSyncRequested();

private:
    [[nodiscard]] const QVariantList &shownTabs() const { return m_shownTabs; }
    [[nodiscard]] const QVariantList &shownGroups() const { return m_shownGroups; }
    [[nodiscard]] KeyedListModel *menuModel() const { return m_menu; }
    [[nodiscard]] QVariantList tabList() const;
    [[nodiscard]] QVariantList groupList() const;
    [[nodiscard]] bool alive() const { return m_catalog->alive(); }
    void notify();
    void publishLists();
    void storeChanged(LocalStore::Changes what);
    // The visible sources changed: the column follows the store's source, reading it again for the user's new
    // rights, or empties when none is left.
    void sourcesChanged();
    QCoro::Task<> showActions(Drama drama);
    QCoro::Task<> pickDisplayMode();

    QVariantList m_shownTabs;
    QVariantList m_shownGroups;
    KeyedListModel *m_menu;
    HomeCatalogColumn *m_catalog;
    QPointer<AppRepository> m_repository;
    // Listened to from `open` to `close` only, with what each notification is about.
    StoreBinding m_store{this, {}, [this] {
                             m_catalog->setStore(m_store);
                             Q_EMIT configured();
                         }};
    QMetaObject::Connection m_storeConnection;
    int m_tab = 0;
    qreal m_availableWidth = 1280;
    // The visible sources' key when they were last followed.
    QString m_sourcesKey;
    // A detail page pushed from here is still open.
    bool m_openingDetail = false;
    bool m_opened = false;
    bool m_closed = false;
};
