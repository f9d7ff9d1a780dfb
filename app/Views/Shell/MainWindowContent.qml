import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import KIV.Shell

// What the main window holds once its first frame is on the screen: its menus, the content
// that fills the rest of it, and the update check's dialog, made when first opened.
Item {
    id: root

    // The state object and the helper model the program gives the window (context
    // properties); named here so the content's own properties of the same names can take them.
    readonly property QtObject stateObject: appState
    readonly property QtObject helperObject: helper
    // The window's minimum height is the content's and this.
    readonly property real menuBarHeight: menuBar.height

    MenuBar {
        id: menuBar
        objectName: "menuBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        Menu {
            title: "KIV"
            objectName: "applicationMenu"
            delegate: ShortcutMenuItem {}
            Action {
                objectName: "checkForUpdatesAction"
                text: "Check for Updates..."
                enabled: appState.nativeUpdater.canCheckForUpdates
                // The outcome shows in the dialog, as for the sidebar's update items.
                onTriggered: shell.checkForUpdates()
            }
            // The one registration of Ctrl+,: the sidebar's menu only names it.
            Action {
                objectName: "settingsAction"
                text: "Settings..."
                shortcut: "Ctrl+,"
                onTriggered: shell.openSettings()
            }
            MenuSeparator {}
            Action {
                objectName: "quitAction"
                text: "Quit KIV"
                shortcut: StandardKey.Quit
                onTriggered: shell.quit()
            }
        }
        Menu {
            title: "VPN"
            objectName: "vpnMenu"
            delegate: ShortcutMenuItem {}
            Action {
                objectName: "refreshStatusAction"
                text: "Refresh Status"
                shortcut: "Ctrl+R"
                onTriggered: shell.refreshStatus()
            }
            MenuSeparator {}
            Action {
                objectName: "connectAction"
                text: "Connect"
                shortcut: "Ctrl+K"
                onTriggered: shell.connectVPN()
            }
            Action {
                objectName: "disconnectAction"
                text: "Disconnect"
                shortcut: "Ctrl+D"
                onTriggered: shell.disconnectVPN()
            }
        }
    }

    // The window's content: the layouts, the toolbar's items and the section requests
    // (KIVSettingsWindow), which select a section but never show a hidden window.
    //
    // The sections' pages are made with `appState` and `helper` (a page that declares only
    // `appState` gets that); each is read and made when its section is first shown, so the
    // window does not wait for screens it does not show. The settings page is the content's
    // own.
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
        id: menus
    }

    // A menu item as the style draws it, with its action's shortcut at the trailing end.
    component ShortcutMenuItem: MenuItem {
        id: menuItem

        contentItem: RowLayout {
            spacing: 24

            Text {
                Layout.fillWidth: true
                text: menuItem.text
                textFormat: Text.PlainText
                font: menuItem.font
                color: menuItem.palette.windowText
                elide: Text.ElideRight
            }
            Text {
                objectName: "shortcutHint"
                visible: text.length > 0
                text: menus.shortcutText(menuItem.action ? menuItem.action.shortcut : undefined)
                textFormat: Text.PlainText
                font: menuItem.font
                color: menuItem.palette.windowText
                opacity: 0.6
            }
        }
    }
}
