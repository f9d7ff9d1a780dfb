import QtQuick
import QtQuick.Controls
import KIV.Shell

// What the main window holds once its first frame is on the screen: its menus, the content
// that fills the rest of it, and the update check's dialog, made when first opened.
Item {
    id: root

    // The state object and the helper model the program gives the window (context
    // properties); named here so the content's own properties of the same names can take them.
    readonly property QtObject stateObject: appState
    readonly property QtObject helperObject: helper

    MenuBar {
        id: menuBar
        objectName: "menuBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        Menu {
            title: "KIV"
            objectName: "applicationMenu"
            Action {
                objectName: "checkForUpdatesAction"
                text: "Check for Updates..."
                enabled: appState.nativeUpdater.canCheckForUpdates
                onTriggered: {
                    shell.checkForUpdates()
                    updateDialog.active = true
                    updateDialog.item.open()
                }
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
}
