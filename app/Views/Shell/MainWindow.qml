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

    // The content's default and smallest sizes; the window's menu bar comes on top of both.
    readonly property size contentSize: Qt.size(860, 760)
    readonly property size contentMinimumSize: Qt.size(760, 720)
    readonly property int menuBarHeight: 40

    title: "KIV"
    width: contentSize.width
    height: contentSize.height + menuBarHeight
    minimumWidth: contentMinimumSize.width
    minimumHeight: contentMinimumSize.height + menuBarHeight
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
        Component.onCompleted: setSource("MainWindowContent.qml", { menuBarHeight: window.menuBarHeight })
    }
}
