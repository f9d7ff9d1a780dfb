import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import KIV.Kit
import KIV.Shell

// The signed-in window's left column: the sections, the VPN block (power row and server
// row) and, at the bottom, the profile button with its menu, over a translucent backdrop.
// It writes the window's section only through `sectionSelected`.
Item {
    id: root
    objectName: "sidebar"

    property QtObject appState: null
    property QtObject helper: null
    // The window's selected section (text value).
    property string selection: "home"

    signal sectionSelected(string section)

    clip: true

    SidebarPresenter {
        id: presenter
        appState: root.appState
        helper: root.helper
        selection: root.selection
        onSectionSelected: (section) => root.sectionSelected(section)
    }

    // SidebarGlassBackground. The platform's ultra-thin material blurs what lies behind the
    // window; here it is a translucent dark fill over the window's ground. Over it the
    // strong panel colour at 0.18 and the diagonal gradient, as the current system draws it.
    // The ground and the three are one opaque GradientFill, a mesh drawn with every frame at
    // the cost of a flat colour.
    GradientFill {
        objectName: "sidebarBackground"
        anchors.fill: parent
        enabled: false
        layers: [
            { color: Color.kivBackground },
            { color: Qt.rgba(0.11, 0.12, 0.13, 0.72) },
            { color: KitStyle.withOpacity(Color.kivPanelStrong, 0.18) },
            {
                linear: [0, 0, root.width, root.height],
                stops: [[0, KitStyle.withOpacity(Color.kivCyan, 0.1)], [0.5, KitStyle.withOpacity(Color.kivPanelStrong, 0.34)],
                        [1, Qt.rgba(0, 0, 0, 0.16)]]
            }
        ]
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Flickable {
            objectName: "sidebarScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: groups.implicitHeight + 52 + 12
            boundsBehavior: Flickable.StopAtBounds

            ColumnLayout {
                id: groups
                x: 12
                y: 52
                width: parent.width - 24
                spacing: 18

                // The sections.
                ColumnLayout {
                    objectName: "primaryNavigation"
                    Layout.fillWidth: true
                    spacing: 4

                    Repeater {
                        model: presenter.navigationRows.length

                        SidebarButton {
                            required property int index
                            readonly property var row: presenter.navigationRows[index]
                            objectName: "navigation_" + row.section
                            Layout.fillWidth: true
                            symbol: row.icon
                            title: row.title
                            isSelected: row.isSelected
                            onClicked: presenter.selectSection(row.section)
                        }
                    }
                }

                // The VPN block.
                ColumnLayout {
                    objectName: "vpnSection"
                    Layout.fillWidth: true
                    spacing: 6

                    Text {
                        Layout.leftMargin: 10
                        Layout.rightMargin: 10
                        text: presenter.vpnCaption
                        textFormat: Text.PlainText
                        color: Color.kivSecondaryText
                        font.pixelSize: 12
                        font.weight: KIVFont.semibold
                    }
                    // Whether the press connects, disconnects, interrupts or is refused is the
                    // state object's decision; the row is never disabled.
                    SidebarButton {
                        objectName: "powerRow"
                        Layout.fillWidth: true
                        symbol: presenter.powerRow.icon
                        title: presenter.powerRow.title
                        detail: presenter.powerRow.detail
                        onClicked: root.appState.requestToggleVPNPower(root.helper)
                    }
                    CodexSidebarRow {
                        objectName: "serverRow"
                        Layout.fillWidth: true
                        icon: presenter.serverRow.icon
                        title: presenter.serverRow.title
                        detail: presenter.serverRow.detail
                        trailing: presenter.serverRow.trailing
                    }
                }
            }
        }

        Rectangle {
            objectName: "sidebarDivider"
            Layout.fillWidth: true
            implicitHeight: 1
            color: Qt.rgba(1, 1, 1, 0.1)
        }

        // The profile area.
        Item {
            objectName: "profileArea"
            Layout.fillWidth: true
            implicitHeight: profileRow.implicitHeight + 16 + 16

            // The platform's ultra-thin material is a translucent dark fill here, over white
            // at 0.045 and under a faint white outline.
            Rectangle {
                objectName: "profileBackground"
                anchors.fill: parent
                anchors.margins: 8
                radius: 12
                color: Qt.rgba(1, 1, 1, 0.045)

                Rectangle {
                    anchors.fill: parent
                    radius: 12
                    color: Qt.rgba(0.11, 0.12, 0.13, 0.35)
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.08)
                }
            }

            RowLayout {
                id: profileRow
                anchors.fill: parent
                anchors.margins: 16
                spacing: 8

                T.AbstractButton {
                    id: profileButton
                    objectName: "profileButton"
                    Layout.fillWidth: true
                    implicitHeight: Math.max(38, profileLabel.implicitHeight + 4)
                    opacity: down ? 0.7 : 1
                    onClicked: presenter.selectSection("account")

                    contentItem: Item {}
                    background: Item {}

                    RowLayout {
                        id: profileLabel
                        anchors.fill: parent
                        anchors.leftMargin: 2
                        anchors.topMargin: 2
                        anchors.bottomMargin: 2
                        spacing: 10

                        Rectangle {
                            objectName: "profileAvatar"
                            implicitWidth: 34
                            implicitHeight: 34
                            radius: 17
                            color: KitStyle.withOpacity(Color.kivCyan, 0.95)

                            Text {
                                objectName: "profileInitials"
                                anchors.centerIn: parent
                                text: presenter.initials
                                textFormat: Text.PlainText
                                color: Qt.rgba(0, 0, 0, 0.84)
                                font.pixelSize: 12
                                font.weight: KIVFont.bold
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2

                            Text {
                                objectName: "profileTitle"
                                Layout.fillWidth: true
                                text: presenter.accountTitle
                                textFormat: Text.PlainText
                                color: Color.kivText
                                font.pixelSize: 12
                                font.weight: KIVFont.semibold
                                maximumLineCount: 1
                                elide: Text.ElideRight
                            }
                            Text {
                                objectName: "profileSubtitle"
                                Layout.fillWidth: true
                                text: presenter.profileSubtitle
                                textFormat: Text.PlainText
                                color: Color.kivSecondaryText
                                font.pixelSize: 11
                                font.weight: KIVFont.medium
                                maximumLineCount: 1
                                elide: Text.ElideRight
                            }
                        }
                        SymbolImage {
                            objectName: "profileSymbol"
                            name: presenter.profileSymbol
                            pointSize: 13
                            color: presenter.updateReady ? Color.kivCyan : Color.kivSecondaryText
                        }
                    }
                }

                // The profile menu's button: the chevron in a 30 x 34 frame that takes clicks
                // over its whole rectangle.
                T.AbstractButton {
                    id: menuButton
                    objectName: "profileMenuButton"
                    implicitWidth: 30
                    implicitHeight: 34
                    opacity: down ? 0.7 : 1
                    onClicked: profileMenu.opened ? profileMenu.close() : profileMenu.open()

                    contentItem: Item {}
                    background: Item {}

                    SymbolImage {
                        anchors.centerIn: parent
                        name: "chevron.down"
                        pointSize: 13
                        color: Color.kivSecondaryText
                    }

                    ProfileMenu {
                        id: profileMenu
                        sidebarPresenter: presenter
                        y: -height - 6
                        x: menuButton.width - width
                    }
                }
            }
        }
    }

    // CodexSidebarRow: symbol, title, an optional detail line and an optional trailing text,
    // highlighted when selected. `detail` and `trailing` are a text or null; a present
    // detail pads the row 8 at top and bottom (7 without), even when it is empty and so not
    // drawn. Corners are circular here; Qt Quick has no continuous corner curve.
    component CodexSidebarRow: Item {
        id: row

        property string icon
        property string title
        property var detail: null
        property var trailing: null
        property bool isSelected: false
        readonly property bool hasDetail: detail !== null && detail !== undefined
        readonly property bool hasTrailing: trailing !== null && trailing !== undefined

        implicitWidth: rowContent.implicitWidth + 20
        implicitHeight: rowContent.implicitHeight + 2 * (hasDetail ? 8 : 7)

        Rectangle {
            objectName: "rowHighlight"
            anchors.fill: parent
            radius: 8
            color: row.isSelected ? Qt.rgba(1, 1, 1, 0.14) : "transparent"
        }
        RowLayout {
            id: rowContent
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10

            Item {
                implicitWidth: 18
                implicitHeight: 14
                SymbolImage {
                    anchors.centerIn: parent
                    name: row.icon
                    pointSize: 14
                    color: row.isSelected ? Color.kivText : Color.kivMuted
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Text {
                    objectName: "rowTitle"
                    Layout.fillWidth: true
                    text: row.title
                    textFormat: Text.PlainText
                    color: row.isSelected ? Color.kivText : Color.kivSecondaryText
                    font.pixelSize: 13
                    font.weight: row.isSelected ? KIVFont.semibold : KIVFont.medium
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "rowDetail"
                    Layout.fillWidth: true
                    visible: row.hasDetail && row.detail.length > 0
                    text: row.hasDetail ? row.detail : ""
                    textFormat: Text.PlainText
                    color: Color.kivSecondaryText
                    font.pixelSize: 11
                    font.weight: KIVFont.medium
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
            }
            Text {
                objectName: "rowTrailing"
                visible: row.hasTrailing
                text: row.hasTrailing ? row.trailing : ""
                textFormat: Text.PlainText
                color: Color.kivSecondaryText
                font.pixelSize: 12
                font.weight: KIVFont.medium
                maximumLineCount: 1
            }
        }
    }

    // A plain button whose label is a sidebar row; the platform's plain style dims the label
    // while pressed.
    component SidebarButton: T.AbstractButton {
        id: button

        // Not "icon": buttons have one of their own.
        property alias symbol: label.icon
        property alias title: label.title
        property alias detail: label.detail
        property alias isSelected: label.isSelected

        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight
        opacity: down ? 0.7 : 1

        contentItem: Item {}
        background: Item {}

        CodexSidebarRow {
            id: label
            anchors.fill: parent
        }
    }

    // The profile menu: its entries as the presenter lists them, the settings entry with the
    // application-wide Ctrl+, beside its title. That shortcut is declared once, in the
    // window's application menu: a second declaration here would make it ambiguous and
    // neither would fire. The platform's menu look is approximated by a dark rounded panel.
    component ProfileMenu: T.Menu {
        id: menu

        required property SidebarPresenter sidebarPresenter
        readonly property var entries: sidebarPresenter.menuById

        objectName: "profileMenu"
        implicitWidth: 250
        implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
        padding: 5
        modal: false

        contentItem: ListView {
            implicitHeight: contentHeight
            model: menu.contentModel
            interactive: false
            clip: true
            currentIndex: menu.currentIndex
        }
        background: Rectangle {
            radius: 8
            color: Qt.rgba(0.15, 0.16, 0.17, 0.97)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.1)
        }

        ProfileMenuItem {
            entry: menu.entries.account
            onTriggered: menu.sidebarPresenter.triggerMenuItem("account")
        }
        ProfileMenuItem {
            entry: menu.entries.settings
            onTriggered: menu.sidebarPresenter.triggerMenuItem("settings")
        }
        MenuDivider {}
        ProfileMenuItem {
            entry: menu.entries.installUpdate
            onTriggered: menu.sidebarPresenter.triggerMenuItem("installUpdate")
        }
        ProfileMenuItem {
            entry: menu.entries.checkForUpdates
            onTriggered: menu.sidebarPresenter.triggerMenuItem("checkForUpdates")
        }
        MenuDivider {}
        ProfileMenuItem {
            entry: menu.entries.signOut
            onTriggered: menu.sidebarPresenter.triggerMenuItem("signOut")
        }
    }

    // One entry: its symbol, label and shortcut text; missing entries take no space.
    component ProfileMenuItem: T.MenuItem {
        id: item

        property var entry: undefined
        readonly property bool present: entry !== undefined && entry !== null

        objectName: present ? "profileMenu_" + entry.id : ""
        visible: present
        enabled: present && entry.enabled
        text: present ? entry.label : ""
        implicitWidth: itemRow.implicitWidth + 20
        implicitHeight: present ? 26 : 0
        height: implicitHeight
        padding: 0

        contentItem: Item {}
        background: Rectangle {
            radius: 5
            color: item.highlighted && item.enabled ? KitStyle.withOpacity(Color.kivCyan, 0.28) : "transparent"
        }

        RowLayout {
            id: itemRow
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            spacing: 8
            opacity: item.enabled ? 1 : 0.35

            SymbolImage {
                name: item.present ? item.entry.symbol : ""
                pointSize: 13
                color: Color.kivText
            }
            Text {
                Layout.fillWidth: true
                text: item.text
                textFormat: Text.PlainText
                color: Color.kivText
                font.pixelSize: 13
                elide: Text.ElideRight
            }
            Text {
                objectName: "shortcutText"
                visible: text.length > 0
                text: item.present ? item.entry.shortcutText : ""
                textFormat: Text.PlainText
                color: Color.kivSecondaryText
                font.pixelSize: 13
            }
        }
    }

    component MenuDivider: T.MenuSeparator {
        implicitWidth: 200
        implicitHeight: 9
        contentItem: Rectangle {
            implicitHeight: 1
            color: Qt.rgba(1, 1, 1, 0.1)
        }
        topPadding: 4
        bottomPadding: 4
        leftPadding: 8
        rightPadding: 8
    }
}
