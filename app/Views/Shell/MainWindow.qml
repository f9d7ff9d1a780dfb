import QtQuick
import QtQuick.Controls

// The application's one window; the screens fill it.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    title: "KIV"
    width: 860
    height: 760
    minimumWidth: 760
    minimumHeight: 720
    visible: true
}
