import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import KIV.Kit as Kit
import KIV.Home as Home
import KIV.SignIn as SignIn
import KIV.Account as Account
import KIV.Support as Support
import KIV.Shell

// The application's one window: its menus, and the content that fills it. Closing hides or
// minimises it (the delegate decides); the application keeps running (the status item, the
// task list or a later launch brings it back).
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    title: "KIV"
    width: 860
    height: 760
    // The content's minimum; the menu bar comes on top of it.
    minimumWidth: 760
    minimumHeight: 720 + (menuBar ? menuBar.height : 0)
    color: Kit.Color.kivBackground
    visible: true

    onClosing: (close) => {
        close.accepted = false
        shell.windowShouldClose()
    }

    menuBar: MenuBar {
        objectName: "menuBar"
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

    // The state object and the helper model the program gives the window (context properties);
    // named here so the content's own properties of the same names can take them.
    readonly property QtObject stateObject: appState
    readonly property QtObject helperObject: helper

    // The window's content: the layouts, the toolbar's items and the section requests
    // (KIVSettingsWindow), which select a section but never show a hidden window.
    //
    // The sections' pages are Components the content makes with `appState` and `helper`
    // (a page that declares only `appState` gets that). The settings page is the content's
    // own.
    ContentView {
        id: content
        anchors.fill: parent
        appState: window.stateObject
        helper: window.helperObject

        homePage: Component { Home.HomePanel {} }
        signInPage: Component { SignIn.SignInPanel {} }
        accountPage: Component { Account.AccountPanel {} }
        supportPage: Component { Support.SupportPanel {} }
    }

    // Every update check the user asks for (the menu, the sidebar's items) shows its outcome here.
    UpdateCheckDialog {
        id: updateDialog
        controller: appState.nativeUpdater.updaterController
    }
    Connections {
        target: appState.nativeUpdater.updaterController
        function onCheckRequested() { updateDialog.open() }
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
