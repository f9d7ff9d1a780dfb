import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import KIV.Kit
import KIV.Shell

// What the main window holds once its first frame is on the screen: its menus, the content
// that fills the rest of it, and the update check's dialog, made when first opened.
Item {
    id: root

    // The height of the menu bar above the content, the window's.
    required property int menuBarHeight
    // The state object and the helper model the program gives the window (context
    // properties); named here so the content's own properties of the same names can take them.
    readonly property QtObject stateObject: appState
    readonly property QtObject helperObject: helper

    // The menu bar: the menus' titles on a dark strip with a hairline below. A click on a
    // title opens its menu under it and a second click closes it, as do Escape, a pick and a
    // click elsewhere; while a menu is open, pointing at another title (or Left and Right)
    // opens that one instead.
    Rectangle {
        id: menuBar
        objectName: "menuBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: root.menuBarHeight
        color: Color.kivPanelStrong

        // The menu that is open, or null.
        property T.Menu openMenu: null
        // The menus in the order of their titles.
        readonly property var ordered: [applicationMenu, vpnMenu]

        function switchTo(menu) {
            if (menuBar.openMenu === menu) return;
            if (menuBar.openMenu) menuBar.openMenu.close();
            menu.open();
        }
        function switchBy(step) {
            const count = menuBar.ordered.length;
            switchTo(menuBar.ordered[(menuBar.ordered.indexOf(menuBar.openMenu) + step + count) % count]);
        }

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: Qt.rgba(1, 1, 1, 0.08)
        }

        Row {
            x: 8
            height: parent.height
            spacing: 2

            MenuTitle {
                objectName: "applicationMenuTitle"
                text: "KIV"
                menu: applicationMenu

                WindowMenu {
                    id: applicationMenu
                    objectName: "applicationMenu"
                    T.Action {
                        objectName: "checkForUpdatesAction"
                        text: "Check for Updates..."
                        enabled: appState.nativeUpdater.canCheckForUpdates
                        // The outcome shows in the dialog, as for the sidebar's update items.
                        onTriggered: shell.checkForUpdates()
                    }
                    // The one registration of Ctrl+,: the sidebar's menu only names it.
                    T.Action {
                        objectName: "settingsAction"
                        text: "Settings..."
                        shortcut: "Ctrl+,"
                        onTriggered: shell.openSettings()
                    }
                    MenuDivider {}
                    T.Action {
                        objectName: "quitAction"
                        text: "Quit KIV"
                        shortcut: StandardKey.Quit
                        onTriggered: shell.quit()
                    }
                }
            }
            MenuTitle {
                objectName: "vpnMenuTitle"
                text: "VPN"
                menu: vpnMenu

                WindowMenu {
                    id: vpnMenu
                    objectName: "vpnMenu"
                    T.Action {
                        objectName: "refreshStatusAction"
                        text: "Refresh Status"
                        shortcut: "Ctrl+R"
                        onTriggered: shell.refreshStatus()
                    }
                    MenuDivider {}
                    T.Action {
                        objectName: "connectAction"
                        text: "Connect"
                        shortcut: "Ctrl+K"
                        onTriggered: shell.connectVPN()
                    }
                    T.Action {
                        objectName: "disconnectAction"
                        text: "Disconnect"
                        shortcut: "Ctrl+D"
                        onTriggered: shell.disconnectVPN()
                    }
                }
            }
        }
    }

    // The window's content: the layouts, the toolbar's items and the section requests
    // (KIVSettingsWindow), which select a section but never show a hidden window.
    //
    // The sections' pages are made with `appState` and `helper`, which every page declares
    // (one with no use for the helper too); each is read and made when its section is first
    // shown, so the window does not wait for screens it does not show. The settings page is
    // the content's own.
    Item {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: menuBar.bottom
        anchors.bottom: parent.bottom

        ContentView {
            id: content
            anchors.fill: parent
            appState: root.stateObject
            helper: root.helperObject

            homePage: "qrc:/qt/qml/KIV/Home/HomePanel.qml"
            signInPage: "qrc:/qt/qml/KIV/SignIn/SignInPanel.qml"
            accountPage: "qrc:/qt/qml/KIV/Account/AccountPanel.qml"
            supportPage: "qrc:/qt/qml/KIV/Support/SupportPanel.qml"
        }
    }

    Loader {
        id: updateDialog
        active: false
        sourceComponent: UpdateCheckDialog {
            controller: appState.nativeUpdater.updaterController
        }
    }

    // Every update check the user asks for (the menu, the sidebar's items) shows its outcome
    // there.
    Connections {
        target: appState.nativeUpdater.updaterController
        function onCheckRequested() {
            updateDialog.active = true
            updateDialog.item.open()
        }
    }

    MenuPresenter {
        id: menuPresenter
    }

    // A menu's title in the bar, highlighted while its menu is open.
    component MenuTitle: T.AbstractButton {
        id: title

        required property T.Menu menu

        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: 28
        leftPadding: 10
        rightPadding: 10
        focusPolicy: Qt.NoFocus

        contentItem: Text {
            text: title.text
            textFormat: Text.PlainText
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 13
            font.weight: KIVFont.semibold
            color: Color.kivText
        }
        background: Rectangle {
            objectName: "menuTitleHighlight"
            radius: 6
            color: title.menu.visible ? KitStyle.withOpacity(Color.kivCyan, 0.28) : "transparent"
        }

        onClicked: menu.visible ? menu.close() : menuBar.switchTo(menu)
        onHoveredChanged: if (hovered && menuBar.openMenu !== null) menuBar.switchTo(menu)
    }

    // A menu of the bar, under its title: a dark rounded panel of the kit's colours. A press
    // on its own title leaves it to the title's click.
    component WindowMenu: T.Menu {
        id: menu

        y: parent ? parent.height + 4 : 0
        implicitWidth: 240
        implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
        padding: 5
        modal: false
        closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent
        delegate: ShortcutMenuItem {}

        contentItem: ListView {
            implicitHeight: contentHeight
            model: menu.contentModel
            interactive: false
            clip: true
            currentIndex: menu.currentIndex
            Keys.onLeftPressed: menuBar.switchBy(-1)
            Keys.onRightPressed: menuBar.switchBy(1)
        }
        background: Rectangle {
            radius: 8
            color: Color.kivPanel
            border.width: 1
            border.color: KitStyle.withOpacity(Color.kivBorder, 0.12)
        }

        // The keys reach the list first, so Left and Right move to the neighbouring menus.
        onOpened: {
            menuBar.openMenu = menu;
            contentItem.forceActiveFocus();
        }
        onClosed: if (menuBar.openMenu === menu) menuBar.openMenu = null
    }

    // A menu item: its title and, at the trailing end, its action's shortcut.
    component ShortcutMenuItem: T.MenuItem {
        id: menuItem

        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: 26
        leftPadding: 10
        rightPadding: 10

        contentItem: RowLayout {
            spacing: 24
            opacity: menuItem.enabled ? 1 : 0.35

            Text {
                Layout.fillWidth: true
                text: menuItem.text
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: Color.kivText
                elide: Text.ElideRight
            }
            Text {
                objectName: "shortcutHint"
                visible: text.length > 0
                text: menuPresenter.shortcutText(menuItem.action ? menuItem.action.shortcut : undefined)
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: Color.kivSecondaryText
            }
        }
        background: Rectangle {
            radius: 5
            color: menuItem.highlighted && menuItem.enabled ? KitStyle.withOpacity(Color.kivCyan, 0.28) : "transparent"
        }
    }

    component MenuDivider: T.MenuSeparator {
        implicitWidth: 200
        implicitHeight: 9
        topPadding: 4
        bottomPadding: 4
        leftPadding: 8
        rightPadding: 8
        contentItem: Rectangle {
            implicitHeight: 1
            color: Qt.rgba(1, 1, 1, 0.1)
        }
    }
}
