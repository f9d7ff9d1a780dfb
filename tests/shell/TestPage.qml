import QtQuick

// A page as the shell makes one: given the window's two objects, with a height of its own.
Rectangle {
    required property QtObject appState
    required property QtObject helper
    property string pageName: "page"

    objectName: pageName + "Page"
    implicitWidth: 200
    implicitHeight: 240
    color: "#204060"
}
