import QtQuick

// A page as the shell makes one: given the window's two objects, with a height of its own.
// It records what it was given and how often pages of its kind were made.
Rectangle {
    id: page

    property QtObject appState: null
    property QtObject helper: null
    property string pageName: "page"

    objectName: pageName + "Page"
    implicitWidth: 200
    implicitHeight: 240
    color: "#204060"
}
