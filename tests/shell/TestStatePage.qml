import QtQuick

// A page that needs the state object only, as the sign-in and account screens do: it takes
// the helper too, unused, as every page is made with both.
Rectangle {
    required property QtObject appState
    property QtObject helper: null
    property string pageName: "page"

    objectName: pageName + "Page"
    implicitWidth: 200
    implicitHeight: 240
    color: "#204060"
}
