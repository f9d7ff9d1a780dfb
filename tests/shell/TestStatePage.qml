import QtQuick

// A page that takes the state object only, as the sign-in and account screens do.
Rectangle {
    required property QtObject appState
    property string pageName: "page"

    objectName: pageName + "Page"
    implicitWidth: 200
    implicitHeight: 240
    color: "#204060"
}
