import QtQuick
import KIV.Kit as Kit

// The application's one window. Closing hides or minimises it (the delegate decides); the
// application keeps running (the status item, the task list or a later launch brings it back).
//
// Its first frame is its ground alone: the menus and the content (MainWindowContent) are made
// once the program says so (`contentWanted`), after that frame, so the window is on the screen
// without waiting for them.
Window {
    id: window
    objectName: "mainWindow"
    title: "KIV"
    width: 860
    height: 760
    // The content's minimum; the menu bar comes on top of it.
    minimumWidth: 760
    minimumHeight: 720 + (windowContent.item ? windowContent.item.menuBarHeight : 0)
    color: Kit.Color.kivBackground
    visible: true

    property bool contentWanted: false

    onClosing: (close) => {
        close.accepted = false
        shell.windowShouldClose()
    }

    Loader {
        id: windowContent
        objectName: "windowContent"
        anchors.fill: parent
        active: window.contentWanted
        source: "MainWindowContent.qml"
    }
}
