import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelin.Ui
import Kavelin.Catalog

// The page of one drama: cover and facts, follow status, the other seasons and the episode list, with the play
// and download buttons below. Wide (television, or a body of 960 and more) it shows the episode browser beside
// the overview; narrow, one scrolling list with a folding episode grid.
ScreenFrame {
    id: page
    objectName: "detailScreen"

    property var drama
    property QtObject repository
    property QtObject store
    // Opened to download: the picker opens once after the first load.
    property bool download: false
    readonly property alias controller: controller
    readonly property bool television: AppLayout.television
    readonly property real bodyWidth: Math.min(width, 1200)
    readonly property bool wide: television || bodyWidth >= 960

    title: controller.title

    DetailController {
        id: controller
        drama: page.drama
        repository: page.repository
        store: page.store
        download: page.download
        television: page.television
    }

    Component.onCompleted: controller.open()

    actions: RefreshAction {
        objectName: "refresh-detail"
        label: "更新剧集信息"
        hasAction: controller.allowed
        busy: controller.loading
        onActivated: controller.load()
    }

    component SeasonChip: RemoteTarget {
        id: chip

        property string label
        property bool unread: false

        hasAction: !selected
        remote: page.television
        inset: page.television ? 4 : 0
        borderWidth: page.television ? 3 : 0
        radius: page.television ? theme.radiusLarge : 8
        semanticLabel: label

        Item {
            implicitWidth: row.implicitWidth
            implicitHeight: page.television ? 44 : 32

            Row {
                id: row
                anchors.verticalCenter: parent.verticalCenter
                leftPadding: 14
                rightPadding: 14
                spacing: 6

                AppIcon {
                    visible: chip.unread
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: Icons.newBadge
                    size: 20
                    color: chip.theme.error
                }
                AppText {
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, 260)
                    elide: Text.ElideRight
                    text: chip.label
                    font.pixelSize: page.television ? 17 : chip.theme.fontSizeBody
                    font.weight: chip.selected ? Font.DemiBold : Font.Normal
                    color: chip.selected ? chip.theme.onSecondaryContainer : chip.theme.onSurfaceVariant
                }
            }
        }

        Rectangle {
            z: -1
            anchors.fill: parent
            visible: !page.television || chip.selected
            radius: chip.radius
            color: chip.selected ? chip.theme.secondaryContainer : "transparent"
            border.width: chip.selected ? 0 : 1
            border.color: chip.theme.outlineVariant
        }
    }

    // The cover, the facts, the follow controls, the small lines, tags, description and warning.
    component Overview: ColumnLayout {
        id: overview
        readonly property AppThemeData theme: page.theme
        spacing: theme.spacingMedium

        RowLayout {
            Layout.fillWidth: true
            spacing: overview.theme.spacingLarge

            DramaCover {
                Layout.preferredWidth: 92
                Layout.preferredHeight: 138
                Layout.alignment: Qt.AlignTop
                drama: controller.shown
                repository: page.repository
                radius: 14
                showEpisodeCount: false
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: overview.theme.spacingSmall

                AppText {
                    objectName: "detail-title"
                    Layout.fillWidth: true
                    text: controller.title
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    font.pixelSize: overview.theme.fontSizeTitle + 2
                    font.weight: Font.Bold
                    color: overview.theme.onSurface
                }
                AppText {
                    objectName: "detail-facts"
                    Layout.fillWidth: true
                    text: controller.facts
                    wrapMode: Text.Wrap
                    font.pixelSize: overview.theme.fontSizeBody
                    color: overview.theme.onSurfaceVariant
                }
                AppText {
                    Layout.fillWidth: true
                    visible: controller.shown.category.length > 0
                    text: controller.shown.category
                    elide: Text.ElideRight
                    font.pixelSize: overview.theme.fontSizeBody
                    color: overview.theme.onSurfaceVariant
                }
                AppText {
                    objectName: "detail-vip"
                    visible: text.length > 0
                    text: controller.vipLine
                    font.pixelSize: overview.theme.fontSizeBody
                    color: overview.theme.tertiary
                }
            }
        }

        Flow {
            Layout.fillWidth: true
            spacing: overview.theme.spacingSmall

            RemoteTarget {
                id: followButton
                objectName: "follow-status"
                hasAction: controller.allowed
                remote: page.television
                selected: controller.followed
                radius: overview.theme.radiusMedium
                inset: page.television ? 4 : 0
                borderWidth: page.television ? 3 : 0
                semanticLabel: controller.followLabel
                ToolTip.text: "追剧与观看状态"
                ToolTip.visible: hovered
                onActivated: followMenu.open()

                // On the button, as the statuses belong to it.
                Menu {
                    id: followMenu
                    objectName: "follow-menu"
                    y: followButton.height
                    Repeater {
                        model: controller.followItems
                        AppMenuItem {
                            required property var modelData
                            objectName: "follow-" + modelData.value
                            text: modelData.label
                            checkable: modelData.value !== "remove"
                            checked: modelData.ticked
                            onTriggered: controller.chooseFollow(modelData.value)
                        }
                    }
                }

                Row {
                    padding: 8
                    leftPadding: 12
                    spacing: 6
                    AppIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        glyph: controller.followIcon === "add" ? Icons.bookmarkAdd
                             : controller.followIcon === "watched" ? Icons.checkCircle : Icons.bookmarkFilled
                        size: 20
                        color: followLabel.color
                    }
                    AppText {
                        id: followLabel
                        anchors.verticalCenter: parent.verticalCenter
                        text: controller.followLabel
                        font.pixelSize: overview.theme.fontSizeBody
                        color: controller.followed ? overview.theme.onPrimaryContainer : overview.theme.onSurface
                    }
                    AppIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        glyph: Icons.arrowDropDown
                        size: 20
                        color: followLabel.color
                    }
                }
                Rectangle {
                    z: -1
                    anchors.fill: parent
                    radius: followButton.radius
                    color: controller.followed ? overview.theme.primaryContainer : overview.theme.surfaceContainerHigh
                }
            }
            CatalogChip {
                objectName: "mark-updates-read"
                visible: controller.updateChip.length > 0
                label: controller.updateChip
                onActivated: controller.markUpdatesRead()
            }
        }

        AppText {
            objectName: "detail-statistics"
            Layout.fillWidth: true
            visible: text.length > 0
            text: controller.statistics
            wrapMode: Text.Wrap
            font.pixelSize: overview.theme.fontSizeSmall
            color: overview.theme.onSurfaceVariant
        }

        Flow {
            Layout.fillWidth: true
            visible: controller.tags.length > 0
            spacing: overview.theme.spacingXSmall + 2
            Repeater {
                model: controller.tags
                delegate: Rectangle {
                    required property string modelData
                    width: tagText.implicitWidth + 16
                    height: tagText.implicitHeight + 6
                    radius: height / 2
                    color: overview.theme.surfaceContainerHigh
                    AppText {
                        id: tagText
                        anchors.centerIn: parent
                        text: parent.modelData
                        font.pixelSize: overview.theme.fontSizeSmall
                        color: overview.theme.onSurfaceVariant
                    }
                }
            }
        }

        AppText {
            id: description
            objectName: "detail-description"
            Layout.fillWidth: true
            visible: text.length > 0
            text: controller.shown.description
            wrapMode: Text.Wrap
            maximumLineCount: controller.descriptionExpanded ? 1000 : 3
            elide: Text.ElideRight
            lineHeight: 1.2
            font.pixelSize: overview.theme.fontSizeBody
            color: overview.theme.onSurface
        }
        AppButton {
            objectName: "toggle-description"
            visible: description.truncated || controller.descriptionExpanded
            flat: true
            text: controller.descriptionExpanded ? "收起简介" : "展开简介"
            onClicked: controller.descriptionExpanded = !controller.descriptionExpanded
        }
        AppText {
            objectName: "detail-warning"
            Layout.fillWidth: true
            visible: text.length > 0
            text: controller.warning
            wrapMode: Text.Wrap
            font.pixelSize: overview.theme.fontSizeBody
            color: overview.theme.error
        }
    }

    component SeasonChips: ColumnLayout {
        visible: controller.seriesChips.length > 0
        spacing: page.theme.spacingSmall

        AppText {
            text: "相关推荐"
            font.pixelSize: page.theme.fontSizeBody
            font.weight: Font.DemiBold
            color: page.theme.onSurface
        }
        Flow {
            Layout.fillWidth: true
            spacing: page.theme.spacingSmall
            Repeater {
                model: controller.seriesChips
                delegate: SeasonChip {
                    required property var modelData
                    objectName: "series-" + modelData.id
                    label: modelData.label
                    selected: modelData.selected
                    unread: modelData.unread
                    onActivated: controller.openSeriesDrama(modelData.id)
                }
            }
        }
    }

    // In place of the episodes: a spinner while loading, else why there are none.
    component EpisodeStatus: Item {
        ProgressCircle {
            anchors.centerIn: parent
            visible: controller.loading
        }
        StatusPanel {
            objectName: "episode-status"
            anchors.fill: parent
            visible: !controller.loading
            title: controller.statusTitle
            message: controller.statusMessage
            retryVisible: controller.allowed
            onRetryRequested: controller.load()
            extra: Component {
                Item {
                    implicitHeight: diagnostics.implicitHeight
                    SourceDiagnosticsButton {
                        id: diagnostics
                        anchors.horizontalCenter: parent.horizontalCenter
                        repository: page.repository
                        store: page.store
                        drama: page.drama
                    }
                }
            }
        }
    }

    Item {
        id: body
        objectName: "detail-body"
        width: page.bodyWidth
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter

        StatusPanel {
            objectName: "detail-denied"
            anchors.fill: parent
            visible: !controller.allowed
            title: "当前用户无权访问"
            message: "请返回剧库后重新选择。"
            icon: Icons.lock
        }

        Loader {
            anchors.fill: parent
            active: controller.allowed
            sourceComponent: page.wide ? wideLayout : narrowLayout
        }
    }

    Component {
        id: wideLayout

        RowLayout {
            objectName: "detail-wide"
            spacing: 0

            Flickable {
                id: leftPane
                Layout.fillHeight: true
                Layout.preferredWidth: Math.max(250, Math.min(0.34 * body.width, 360))
                contentHeight: leftColumn.implicitHeight + 2 * page.theme.spacingLarge
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                Overview {
                    id: leftColumn
                    x: page.theme.spacingLarge
                    y: page.theme.spacingLarge
                    width: leftPane.width - 2 * page.theme.spacingLarge
                }
            }
            Rectangle {
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                color: page.theme.divider
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: page.theme.spacingMedium

                SeasonChips {
                    Layout.fillWidth: true
                    Layout.leftMargin: page.theme.spacingLarge
                    Layout.rightMargin: page.theme.spacingLarge
                    Layout.topMargin: page.theme.spacingMedium
                    visible: controller.canShowEpisodes && controller.seriesChips.length > 0
                }
                EpisodeBrowser {
                    objectName: "detail-episode-browser"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.topMargin: page.theme.spacingSmall
                    visible: controller.canShowEpisodes
                    episodes: controller.episodes
                    currentEpisode: controller.currentEpisode
                    keyPrefix: "episode"
                    title: "选集"
                    onSelected: (index) => controller.play(index)
                }
                EpisodeStatus {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    visible: !controller.canShowEpisodes
                }
            }
        }
    }

    Component {
        id: narrowLayout

        Flickable {
            id: list
            objectName: "detail-narrow"
            contentHeight: column.implicitHeight + page.theme.spacingXLarge
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            NumberAnimation {
                id: scroll
                target: list
                property: "contentY"
                duration: 180
                easing.type: Easing.OutCubic
            }

            Connections {
                target: controller
                function onLocated(index) {
                    CatalogStrip.afterFrame(list, () => {
                        if (!rangeBar.visible)
                            return
                        const barTop = rangeBar.mapToItem(list.contentItem, 0, 0).y
                        const rowHeight = controller.rowHeightFor(1)
                        scroll.to = controller.offsetFor(index, grid.columns, rowHeight, barTop, rangeBar.height,
                                                         list.height, list.contentHeight - list.height)
                        scroll.restart()
                    })
                }
            }

            ColumnLayout {
                id: column
                x: page.theme.spacingLarge
                y: page.theme.spacingLarge
                width: list.width - 2 * page.theme.spacingLarge
                spacing: page.theme.spacingLarge

                Overview { Layout.fillWidth: true }

                EpisodeStatus {
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.max(320, list.height - y - page.theme.spacingLarge)
                    visible: !controller.canShowEpisodes
                }

                SeasonChips {
                    Layout.fillWidth: true
                    visible: controller.canShowEpisodes && controller.seriesChips.length > 0
                }

                RemoteTarget {
                    objectName: "episode-summary"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 52
                    visible: controller.canShowEpisodes
                    hasAction: true
                    remote: false
                    inset: 0
                    borderWidth: 0
                    radius: page.theme.radiusMedium
                    semanticLabel: controller.summary
                    onActivated: controller.episodesExpanded = !controller.episodesExpanded

                    // Fills the box, so that its content sits in the middle of the bar's height.
                    RowLayout {
                        anchors.fill: parent
                        spacing: page.theme.spacingSmall
                        AppIcon {
                            Layout.leftMargin: page.theme.spacingMedium
                            glyph: Icons.gridView
                            size: 22
                            color: page.theme.primary
                        }
                        AppText {
                            objectName: "episode-summary-text"
                            Layout.fillWidth: true
                            text: controller.summary
                            elide: Text.ElideRight
                            font.pixelSize: page.theme.fontSizeBody
                            color: page.theme.onSurface
                        }
                        AppText {
                            text: controller.episodesExpanded ? "收起" : "展开"
                            font.pixelSize: page.theme.fontSizeBody
                            color: page.theme.primary
                        }
                        AppIcon {
                            Layout.rightMargin: page.theme.spacingMedium
                            glyph: controller.episodesExpanded ? Icons.expandLess : Icons.expandMore
                            size: 22
                            color: page.theme.primary
                        }
                    }
                    Rectangle {
                        z: -1
                        anchors.fill: parent
                        radius: page.theme.radiusMedium
                        color: page.theme.surfaceContainer
                    }
                }

                EpisodeRangeBar {
                    id: rangeBar
                    objectName: "detail-range-bar"
                    Layout.fillWidth: true
                    visible: controller.canShowEpisodes && controller.episodesExpanded
                    episodes: controller.episodes
                    page: controller.page
                    currentEpisode: controller.currentEpisode
                    title: "分组"
                    onLocate: (index) => controller.locate(index)
                }

                // Tiles placed by index, not by a positioner: a Grid sizes itself from tiles sized from it,
                // and after a resize that loop can keep the window polishing for ever.
                Item {
                    id: grid
                    objectName: "detail-episode-grid"
                    Layout.fillWidth: true
                    visible: rangeBar.visible
                    // Counted from the body's width, as the wide layout's browser counts from its own.
                    readonly property int columns: controller.columnsFor(page.bodyWidth, 1)
                    readonly property real spacing: 10
                    readonly property real tileWidth: (width - (columns - 1) * spacing) / columns
                    readonly property real rowHeight: controller.rowHeightFor(1)
                    readonly property int rows: Math.ceil(controller.pageEpisodes.length / columns)
                    // Computed, not measured: the layout must know the height before the tiles are built.
                    Layout.preferredHeight: visible ? rows * rowHeight + Math.max(0, rows - 1) * spacing : 0

                    Repeater {
                        model: grid.visible ? controller.pageEpisodes : []
                        delegate: RemoteEpisodeButton {
                            required property var modelData
                            required property int index
                            objectName: "episode-" + modelData.number
                            x: (index % grid.columns) * (grid.tileWidth + grid.spacing)
                            y: Math.floor(index / grid.columns) * (grid.rowHeight + grid.spacing)
                            width: grid.tileWidth
                            height: grid.rowHeight
                            number: modelData.number
                            vip: modelData.vip
                            current: controller.currentEpisode !== undefined
                                     && modelData.number === controller.currentEpisode
                            hasAction: true
                            onActivated: controller.play(modelData.index)
                        }
                    }
                }
            }
        }
    }

    footer: Rectangle {
        implicitHeight: controller.allowed ? bar.implicitHeight + 2 * page.theme.spacingMedium : 0
        visible: controller.allowed
        color: page.theme.pageBackground

        Rectangle {
            width: parent.width
            height: page.theme.dividerWidth
            color: page.theme.divider
        }
        RowLayout {
            id: bar
            width: Math.min(parent.width - 2 * page.theme.spacingLarge, 1000)
            anchors.centerIn: parent
            spacing: 12

            RemoteTarget {
                id: downloadButton
                objectName: "download-episodes"
                visible: controller.downloadVisible
                Layout.preferredWidth: 52
                Layout.preferredHeight: 52
                hasAction: controller.playEnabled
                remote: page.television
                inset: page.television ? 4 : 0
                borderWidth: page.television ? 3 : 0
                radius: page.theme.radiusMedium
                semanticLabel: "下载选集"
                ToolTip.text: "下载选集"
                ToolTip.visible: hovered
                onActivated: controller.downloadEpisodes()

                AppIcon {
                    anchors.centerIn: parent
                    glyph: Icons.download
                    size: 24
                    color: page.theme.onSecondaryContainer
                }
                Rectangle {
                    z: -1
                    anchors.fill: parent
                    radius: downloadButton.radius
                    color: page.theme.secondaryContainer
                    opacity: downloadButton.enabled ? 1 : 0.5
                }
            }
            RemoteTarget {
                id: playButton
                objectName: "start-play"
                Layout.fillWidth: true
                Layout.preferredHeight: 52
                hasAction: controller.playEnabled
                remote: page.television
                autofocus: page.television
                inset: page.television ? 4 : 0
                borderWidth: page.television ? 3 : 0
                radius: page.theme.radiusMedium
                semanticLabel: controller.playLabel
                onActivated: controller.playResume()
                // With the remote the page starts here, once the episodes have arrived.
                property bool focusTaken: false
                onEnabledChanged: {
                    if (enabled && page.television && !focusTaken) {
                        focusTaken = true
                        forceActiveFocus()
                    }
                }

                Row {
                    anchors.centerIn: parent
                    spacing: page.theme.spacingSmall
                    AppIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        glyph: Icons.play
                        size: 24
                        color: playText.color
                    }
                    AppText {
                        id: playText
                        objectName: "start-play-label"
                        anchors.verticalCenter: parent.verticalCenter
                        text: controller.playLabel
                        font.pixelSize: page.theme.buttonFontSize
                        font.weight: Font.DemiBold
                        color: playButton.enabled ? page.theme.onPrimary : page.theme.disabled
                    }
                }
                Rectangle {
                    z: -1
                    anchors.fill: parent
                    radius: playButton.radius
                    color: playButton.enabled ? page.theme.primary : page.theme.surfaceContainerHighest
                }
            }
        }
    }
}
