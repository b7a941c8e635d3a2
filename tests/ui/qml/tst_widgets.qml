import QtQuick
import QtTest
import Kavelin.Ui

Item {
    id: root
    width: 600
    height: 600

    ThemedLayout {
        id: layout
        anchors.fill: parent
        television: true
        theme: AppTheme.televisionTheme(AppTheme.light)

        Column {
            AppButton { id: filled; text: "确定"; highlighted: true }
            AppButton { id: flat; text: "取消"; flat: true }
            RemoteTarget { id: inert; width: 80; height: 40 }
            RemoteTarget { id: live; width: 80; height: 40; hasAction: true }
            RemoteEpisodeButton { id: episode; number: 12; vip: true; width: 80; height: 48; hasAction: true }
            RemoteEpisodeButton { id: inertEpisode; number: 13; width: 80; height: 48 }
            RefreshAction { id: refresh; label: "刷新"; hasAction: true; onActivated: root.refreshes++ }
            AppTextField { id: pinField; width: 240; label: "管理员 PIN"; placeholderText: "4 到 8 位数字" }
            AppTextField { id: plainField; width: 240; placeholderText: "输入剧名" }
            AppBottomNavigation {
                id: nav
                width: 400
                destinations: [{ icon: Icons.home, label: "发现" }, { icon: Icons.favorite, label: "追剧" },
                               { icon: Icons.history, label: "最近" }]
                onSelected: (index) => root.navigated = index
            }
        }
    }

    property int refreshes: 0
    property int navigated: -1

    Component {
        id: busyRefresh
        RefreshAction { busy: true; label: "刷新" }
    }
    Component {
        id: episodeTile
        RemoteEpisodeButton { number: 8; width: 97; height: 56 }
    }
    Component {
        id: panel
        StatusPanel { width: 300; height: 300 }
    }
    SignalSpy { id: retrySpy; signalName: "retryRequested" }
    SignalSpy { id: episodeSpy; target: episode; signalName: "activated" }
    SignalSpy { id: episodeFocusSpy; target: episode; signalName: "focusGained" }

    TestCase {
        name: "Widgets"
        when: windowShown

        function test_televisionButtonFrameOnlyWhileFocused() {
            const frame = findChild(filled, "focusFrame")
            compare(frame.border.width, 0)
            filled.forceActiveFocus()
            compare(frame.border.width, 3)
            compare(frame.border.color, AppTheme.light.primary)
            flat.forceActiveFocus()
            compare(frame.border.width, 0)
            compare(findChild(flat, "focusFrame").border.width, 3)
        }

        function test_targetWithoutActionNeverTakesTheFocus() {
            live.forceActiveFocus()
            inert.forceActiveFocus()
            verify(!inert.activeFocus)
            verify(!inert.enabled)
            compare(inert.background.border.color, Qt.rgba(0, 0, 0, 0))
        }

        function test_episodeButtonLabel() {
            compare(episode.Accessible.name, "第 12 集，VIP 试看")
            episode.vip = false
            compare(episode.Accessible.name, "第 12 集")
        }

        // The episode tile acts as a RemoteTarget does without being a template button.
        function test_episodeButtonTapFocusesAndActivates() {
            filled.forceActiveFocus()
            episodeSpy.clear()
            episodeFocusSpy.clear()
            const before = episode.labelRect
            mousePress(episode)
            verify(episode.activeFocus)
            compare(episodeFocusSpy.count, 1)
            compare(episodeSpy.count, 0)
            mouseRelease(episode)
            compare(episodeSpy.count, 1)
            // Released outside: no tap.
            mousePress(episode)
            mouseMove(episode, episode.width + 30, episode.height / 2, -1, Qt.LeftButton)
            mouseRelease(episode, episode.width + 30, episode.height / 2)
            compare(episodeSpy.count, 1)
            // The focus ring never moves the content.
            compare(episode.labelRect, before)
            compare(episode.Accessible.role, Accessible.Button)
        }

        // The premium mark shows only while the tile shows a VIP episode, as a grid re-binds tiles to other
        // episodes; it sits after the number with the same gap, the number and mark centred together.
        function test_episodePremiumMarkFollowsVip_data() {
            return [
                { tag: "paged, built VIP", compact: false, builtVip: true, size: 18, gap: layout.theme.spacingXSmall },
                { tag: "paged, turns VIP", compact: false, builtVip: false, size: 18, gap: layout.theme.spacingXSmall },
                { tag: "compact, built VIP", compact: true, builtVip: true, size: 15, gap: 2 },
                { tag: "compact, turns VIP", compact: true, builtVip: false, size: 15, gap: 2 },
            ]
        }

        function test_episodePremiumMarkFollowsVip(data) {
            const tile = createTemporaryObject(episodeTile, layout, { compact: data.compact, vip: data.builtVip })
            const plainWidth = tile.labelRect.width
            const plainX = (tile.width - plainWidth) / 2
            verify(plainWidth > 0)
            if (!data.builtVip) {
                compare(tile.markRect.width, 0)
                compare(tile.labelRect.x, plainX)
                tile.vip = true
            }
            const label = tile.labelRect
            const mark = tile.markRect
            compare(mark.width, data.size)
            compare(mark.height, data.size)
            compare(mark.x, label.x + label.width + data.gap)
            compare(mark.y + mark.height / 2, label.y + label.height / 2)
            compare(label.y + label.height / 2, tile.height / 2)
            compare(label.x, (tile.width - label.width - data.gap - data.size) / 2)

            tile.vip = false
            compare(tile.markRect.width, 0)
            compare(tile.labelRect.x, plainX)
            tile.vip = true
            compare(tile.markRect, mark)
            compare(tile.Accessible.name, "第 8 集，VIP 试看")
            // A wider number moves both, still centred as one row.
            tile.number = 2000
            verify(tile.labelRect.width > plainWidth)
            compare(tile.markRect.x, tile.labelRect.x + tile.labelRect.width + data.gap)
            compare(tile.labelRect.x, (tile.width - tile.labelRect.width - data.gap - data.size) / 2)
        }

        function test_episodeButtonKeys_data() {
            return [
                { tag: "return", key: Qt.Key_Return, activates: true },
                { tag: "enter", key: Qt.Key_Enter, activates: true },
                { tag: "select", key: Qt.Key_Select, activates: true },
                { tag: "space", key: Qt.Key_Space, activates: true },
                { tag: "a letter", key: Qt.Key_A, activates: false },
                { tag: "an arrow", key: Qt.Key_Down, activates: false },
            ]
        }

        function test_episodeButtonKeys(data) {
            episode.forceActiveFocus()
            episodeSpy.clear()
            keyClick(data.key)
            compare(episodeSpy.count, data.activates ? 1 : 0)
        }

        function test_episodeButtonWithoutActionIsInert() {
            filled.forceActiveFocus()
            inertEpisode.forceActiveFocus()
            verify(!inertEpisode.activeFocus)
            verify(!inertEpisode.activeFocusOnTab)
            const inertSpy = createTemporaryQmlObject("import QtTest; SignalSpy { signalName: 'activated' }", root)
            inertSpy.target = inertEpisode
            mouseClick(inertEpisode)
            compare(inertSpy.count, 0)
            verify(!inertEpisode.activeFocus)
            inertEpisode.hasAction = true
            verify(inertEpisode.activeFocusOnTab)
            mouseClick(inertEpisode)
            compare(inertSpy.count, 1)
            verify(inertEpisode.activeFocus)
            inertEpisode.hasAction = false
        }

        function test_refreshTurnsWhileBusyAndResets() {
            const created = createTemporaryObject(busyRefresh, root)
            tryVerify(() => created.iconItem.rotation > 0)
            verify(!created.enabled)
            compare(created.iconColor, AppTheme.light.primary)
            compare(created.Accessible.name, "正在更新")
            created.busy = false
            compare(created.iconItem.rotation, 0)
            compare(created.Accessible.name, "刷新")
            refresh.busy = true
            mouseClick(refresh)
            compare(root.refreshes, 0)
            refresh.busy = false
            mouseClick(refresh)
            compare(root.refreshes, 1)
        }

        function test_bottomNavigationKeysAndTaps() {
            const second = findChild(nav, "bottom-nav-1")
            verify(second)
            verify(findChild(nav, "bottom-nav-2"))
            verify(second.height >= 68)
            mouseClick(second)
            compare(root.navigated, 1)
        }

        function test_statusPanelHidesWhatIsNotGiven() {
            const bare = createTemporaryObject(panel, root, { title: "暂无内容", message: "" })
            verify(!findChild(bare, "statusMessage").visible)
            verify(!findChild(bare, "statusRetry").visible)
            const full = createTemporaryObject(panel, root, { title: "加载失败", message: "网络不可用",
                                                             retryVisible: true })
            verify(findChild(full, "statusMessage").visible)
            verify(findChild(full, "statusRetry").visible)
            compare(findChild(full, "statusRetry").text, "重试")
        }

        function test_statusPanelRetryAsksForARetry() {
            const shown = createTemporaryObject(panel, root, { title: "加载失败", message: "", retryVisible: true })
            retrySpy.target = shown
            retrySpy.clear()
            mouseClick(findChild(shown, "statusRetry"))
            compare(retrySpy.count, 1)
        }

        function test_textFieldLabelFloats() {
            const label = findChild(pinField, "floatingLabel")
            pinField.text = ""
            filled.forceActiveFocus()
            tryCompare(label, "scale", 1)
            // At rest: inside the field, centred, the placeholder hidden behind it.
            verify(Math.abs(label.y + label.height / 2 - pinField.height / 2) < 1)
            compare(pinField.placeholderTextColor, Qt.rgba(0, 0, 0, 0))
            compare(label.color, AppTheme.light.onSurfaceVariant)
            compare(pinField.Accessible.name, "管理员 PIN")

            pinField.forceActiveFocus()
            verify(pinField.labelFloating)
            tryCompare(label, "y", 7)
            tryCompare(label, "scale", 12 / pinField.font.pixelSize)
            compare(label.color, AppTheme.light.primary)
            compare(pinField.placeholderTextColor, AppTheme.light.onSurfaceVariant)
            // Above the text, which sits lower to make room.
            verify(label.y + label.height * label.scale <= pinField.topPadding)

            pinField.text = "1234"
            filled.forceActiveFocus()
            verify(pinField.labelFloating)
            compare(label.color, AppTheme.light.onSurfaceVariant)
            pinField.text = ""
            verify(!pinField.labelFloating)
            tryCompare(label, "scale", 1)
        }

        function test_textFieldWithoutLabelKeepsItsLook() {
            verify(!findChild(plainField, "floatingLabel").visible)
            compare(plainField.topPadding, 14)
            compare(plainField.bottomPadding, 14)
            compare(plainField.background.implicitHeight, 52)
            compare(plainField.placeholderTextColor, AppTheme.light.onSurfaceVariant)
        }

        function test_layoutDefaultsOutsideAnyLayout() {
            compare(root.AppLayout.television, false)
            compare(root.AppLayout.version, buildVersion)
            verify(buildVersion.length > 0)
            compare(filled.AppLayout.television, true)
        }
    }
}
