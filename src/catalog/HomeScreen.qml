import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.Ui
import Kavelin.Catalog

// The home screen, rebuilt by the root whenever the active user or the access epoch changes: the tabs in the
// layout's navigation (a remote-control column, a rail from 840 wide, else the bottom bar), the app bar with the
// catalogue's tools and "更多", and the tabs' content. Everything it decides lives in its controller and in the
// controller's catalogue column.
Page {
    id: home
    objectName: "homeScreen"

    property QtObject repository
    property QtObject store
    readonly property alias controller: controller
    // The catalogue column of "发现", whose state the app bar's tools show too.
    readonly property HomeCatalogColumnController catalog: controller.catalog
    readonly property AppThemeData theme: AppLayout.theme
    readonly property bool television: AppLayout.television
    readonly property bool wide: !television && width >= 840
    // The window-wide back keys ask the page first while the controller refuses to be left.
    readonly property bool handlesBack: controller.handlesBack

    signal backRequested()
    // The shell's own pages.
    signal profilesRequested()
    signal settingsRequested()
    signal lanSyncRequested()

    onBackRequested: controller.back()

    HomeController {
        id: controller
        repository: home.repository
        store: home.store
        television: home.television
        availableWidth: home.width
        onProfilesRequested: home.profilesRequested()
        onSettingsRequested: home.settingsRequested()
        onLanSyncRequested: home.lanSyncRequested()
    }

    Component.onCompleted: controller.open()
    Component.onDestruction: controller.close()

    background: Rectangle { color: home.theme.pageBackground }

    header: ToolBar {
        height: home.AppLayout.appBarHeight
        background: Rectangle { color: home.theme.appBarBackground }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: home.theme.spacingLarge
            // The 8-wide gap that closes the row.
            anchors.rightMargin: 8
            spacing: home.theme.spacingXSmall

            AppLabel {
                objectName: "homeTitle"
                visible: home.catalog.selecting || controller.tab !== 0
                Layout.fillWidth: true
                text: home.catalog.selecting ? "选择短剧" : "Kavelin"
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: home.theme.fontSizeTitle
                color: home.theme.appBarForeground
            }

            // The source switch: the group in use, a menu of the groups when there are several.
            AbstractButton {
                id: sourceSwitch
                objectName: "source-switch"
                visible: !home.catalog.selecting && controller.tab === 0
                enabled: controller.groups.length > 1
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                implicitHeight: 48
                implicitWidth: switchRow.implicitWidth + 2 * home.theme.spacingSmall
                Accessible.name: "切换站源"
                ToolTip.text: "切换站源"
                ToolTip.visible: hovered && enabled
                ToolTip.delay: 600
                onClicked: groupMenu.open()

                background: Rectangle {
                    radius: home.theme.radiusMedium
                    color: sourceSwitch.hovered || sourceSwitch.activeFocus ? home.theme.surfaceContainer : "transparent"
                }
                contentItem: Item {
                    RowLayout {
                        id: switchRow
                        anchors.verticalCenter: parent.verticalCenter
                        x: home.theme.spacingSmall
                        spacing: home.theme.spacingXSmall
                        AppLabel {
                            objectName: "source-switch-name"
                            text: controller.groupName
                            elide: Text.ElideRight
                            font.pixelSize: home.theme.fontSizeTitle
                            font.weight: Font.Black
                            color: home.theme.appBarForeground
                        }
                        AppIcon {
                            visible: sourceSwitch.enabled
                            glyph: Icons.expandMore
                            size: home.theme.iconSize
                            color: home.theme.appBarForeground
                        }
                    }
                }

                Menu {
                    id: groupMenu
                    objectName: "source-switch-menu"
                    y: parent.height
                    Repeater {
                        model: controller.groups
                        AppMenuItem {
                            required property var modelData
                            objectName: "source-group-" + modelData.id
                            height: 48
                            text: modelData.name
                            checkable: true
                            checked: modelData.current
                            onTriggered: controller.changeGroup(modelData.id)
                        }
                    }
                }
            }

            Item { Layout.fillWidth: true; visible: sourceSwitch.visible }

            AppButton {
                objectName: "clear-catalog-selection"
                visible: home.catalog.selecting
                flat: true
                text: "清空"
                enabled: home.catalog.selection.count > 0
                onClicked: home.catalog.clearSelected()
            }
            AppButton {
                objectName: "cancel-catalog-selection"
                visible: home.catalog.selecting
                flat: true
                text: "取消"
                onClicked: home.catalog.cancelSelection()
            }

            AppIconButton {
                objectName: "follow-lan-sync"
                visible: !home.catalog.selecting && controller.tab === 1
                glyph: Icons.sync
                iconColor: home.theme.appBarForeground
                Accessible.name: "追剧同步"
                ToolTip.text: "追剧同步"
                ToolTip.visible: hovered
                onClicked: home.lanSyncRequested()
            }

            AppIconButton {
                objectName: "catalog-sort"
                visible: !home.catalog.selecting && controller.tab === 0 && !home.catalog.showRecommendations
                glyph: Icons.tune
                iconColor: home.catalog.sortActive ? home.theme.primary : home.theme.appBarForeground
                Accessible.name: home.catalog.sortTooltip
                ToolTip.text: home.catalog.sortTooltip
                ToolTip.visible: hovered
                onClicked: home.catalog.chooseCatalogView()
            }
            AppIconButton {
                objectName: "open-rankings"
                visible: !home.catalog.selecting && controller.tab === 0
                enabled: !home.catalog.noSources
                glyph: Icons.leaderboard
                iconColor: enabled ? home.theme.appBarForeground : home.theme.disabled
                Accessible.name: "榜单"
                ToolTip.text: "榜单"
                ToolTip.visible: hovered
                onClicked: controller.openRankings()
            }
            AppIconButton {
                objectName: "select-catalog-dramas"
                visible: !home.catalog.selecting && controller.tab === 0 && !home.catalog.showRecommendations
                         && home.catalog.downloads
                glyph: Icons.checklist
                iconColor: home.theme.appBarForeground
                Accessible.name: "多选下载"
                ToolTip.text: "多选下载"
                ToolTip.visible: hovered
                onClicked: controller.startSelecting()
            }
            AppIconButton {
                objectName: "toggle-search"
                visible: !home.catalog.selecting && controller.tab === 0
                glyph: home.catalog.searchOpen ? Icons.searchOff : Icons.search
                iconColor: home.theme.appBarForeground
                Accessible.name: ToolTip.text
                ToolTip.text: home.catalog.searchOpen ? "收起搜索" : "搜索"
                ToolTip.visible: hovered
                onClicked: home.catalog.toggleSearch()
            }
            RefreshAction {
                objectName: "catalog-refresh"
                visible: !home.catalog.selecting && controller.tab === 0 && !home.catalog.showRecommendations
                         && home.width >= 400
                label: "更新剧库"
                busy: home.catalog.refreshBusy
                hasAction: !home.catalog.noSources
                onActivated: home.catalog.refreshCatalog()
            }

            AppIconButton {
                objectName: "homeMenuButton"
                visible: !home.catalog.selecting
                glyph: Icons.more
                iconColor: home.theme.appBarForeground
                Accessible.name: "更多"
                ToolTip.text: "更多"
                ToolTip.visible: hovered && !homeMenu.visible
                ToolTip.delay: 600
                onClicked: homeMenu.open()

                Menu {
                    id: homeMenu
                    objectName: "homeMenu"
                    y: parent.height
                    // Inserted by index: a Repeater's items reach a Menu in creation order, so rows arriving
                    // while it is built or open could land out of place, unlaid-out under the others.
                    Instantiator {
                        model: controller.menu
                        delegate: AppMenuItem {
                            required property string key
                            required property var entry
                            objectName: key === "users" ? "manageProfilesItem"
                                        : key === "settings" ? "settingsItem" : "menu-" + key
                            height: 48
                            text: entry.text
                            enabled: entry.enabled
                            onTriggered: controller.activateMenu(key, home.AppLayout.version)
                        }
                        onObjectAdded: (index, object) => homeMenu.insertItem(index, object)
                        onObjectRemoved: (index, object) => homeMenu.removeItem(object)
                    }
                }
            }
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // Television: one remote button per tab.
        Column {
            objectName: "tv-nav"
            visible: home.television
            Layout.preferredWidth: 164
            Layout.fillHeight: true
            Layout.topMargin: 18
            spacing: 14
            Repeater {
                model: home.television ? controller.tabs : []
                RemoteButton {
                    required property var modelData
                    objectName: "tv-nav-" + modelData.index
                    x: 12
                    width: 164 - 24
                    label: modelData.label
                    glyph: modelData.icon
                    hasAction: true
                    selected: controller.tab === modelData.index
                    autofocus: modelData.index === 0
                    onActivated: controller.selectTab(modelData.index)
                }
            }
        }

        // Wide: a navigation rail, its destinations towards the top.
        Item {
            objectName: "nav-rail"
            visible: home.wide
            Layout.preferredWidth: 88
            Layout.fillHeight: true
            Column {
                id: rail
                width: parent.width
                // Group alignment -0.8 of the free height.
                y: Math.max(0, (parent.height - height) * 0.1)
                spacing: home.theme.spacingMedium
                Repeater {
                    model: home.wide ? controller.tabs : []
                    AbstractButton {
                        id: railItem
                        required property var modelData
                        readonly property bool current: controller.tab === modelData.index
                        objectName: "rail-nav-" + modelData.index
                        width: rail.width
                        implicitHeight: 64
                        Accessible.name: modelData.label
                        onClicked: controller.selectTab(modelData.index)
                        contentItem: Column {
                            spacing: home.theme.spacingXSmall
                            Rectangle {
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: 56
                                height: 32
                                radius: 16
                                color: railItem.current ? home.theme.primaryContainer
                                       : railItem.hovered ? home.theme.surfaceContainer : "transparent"
                                AppIcon {
                                    anchors.centerIn: parent
                                    glyph: railItem.modelData.icon
                                    size: home.theme.iconSize
                                    color: railItem.current ? home.theme.primary : home.theme.onSurfaceVariant
                                }
                            }
                            AppLabel {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: railItem.modelData.label
                                font.pixelSize: home.theme.fontSizeSmall
                                color: railItem.current ? home.theme.primary : home.theme.onSurfaceVariant
                            }
                        }
                        background: Item {}
                    }
                }
            }
        }

        Rectangle {
            visible: home.television || home.wide
            Layout.preferredWidth: home.theme.dividerWidth
            Layout.fillHeight: true
            color: home.theme.outlineVariant
        }

        StackLayout {
            objectName: "homeTabs"
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: controller.tab

            HomeCatalogColumn {
                controller: home.catalog
                repository: home.repository
                store: home.store
                selectionBarBelow: home.television || home.wide
                onPlayRequested: (drama) => home.controller.openDrama(drama)
                onActionsRequested: (drama) => home.controller.dramaActions(drama)
            }

            // Library tiles and the continue card play at once, as catalogue tiles do.
            SavedLibrary {
                objectName: "saved-tab-1"
                repository: home.repository
                store: home.store
                history: false
                downloadable: home.catalog.downloads
                onOpenRequested: (drama) => controller.openDrama(drama)
                onContinueRequested: (drama) => controller.openDrama(drama)
                onDownloadRequested: (drama) => controller.downloadDrama(drama)
            }
            SavedLibrary {
                objectName: "saved-tab-2"
                repository: home.repository
                store: home.store
                history: true
                downloadable: home.catalog.downloads
                onOpenRequested: (drama) => controller.openDrama(drama)
                onContinueRequested: (drama) => controller.openDrama(drama)
                onDownloadRequested: (drama) => controller.downloadDrama(drama)
            }
            // The embedded download list, built only while its tab is shown, so that leaving the tab ends its
            // polling.
            Loader {
                id: downloadsTab
                objectName: "downloads-tab"
                readonly property bool current: controller.tab === 3
                onCurrentChanged: load()
                Component.onCompleted: load()

                function load() {
                    if (current)
                        setSource(MediaPageSources.downloadsPage(),
                                  MediaPageSources.embeddedDownloads(home.repository, home.store))
                    else
                        source = ""
                }
            }
        }
    }

    // Narrow: the navigation bar, or the selection bar in its place while selecting.
    footer: Item {
        visible: !home.television && !home.wide
        implicitHeight: home.catalog.selecting ? selectionBar.implicitHeight : navigation.implicitHeight
        height: visible ? implicitHeight : 0

        AppBottomNavigation {
            id: navigation
            objectName: "bottom-nav"
            visible: !home.catalog.selecting
            width: parent.width
            height: implicitHeight
            destinations: controller.tabs
            selectedIndex: controller.tab
            onSelected: (index) => controller.selectTab(controller.tabs[index].index)
        }
        SelectionBar {
            id: selectionBar
            objectName: "selection-bar"
            visible: home.catalog.selecting
            width: parent.width
            count: home.catalog.selection.count
            onDownloadRequested: home.catalog.downloadSelected()
        }
    }
}
