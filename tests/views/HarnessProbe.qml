import QtQuick
import QtQuick.Controls

// A view with one of each thing the harness reaches: colours at known points, a click
// target, a text field, repeated delegates, a required property and a context property.
Rectangle {
    id: probe
    required property string caption
    property int clicks: 0
    property int lastButton: 0
    property int lastModifiers: 0
    property int accepted: 0

    width: 200
    height: 120
    color: "#ffffff"

    Rectangle {
        objectName: "redSwatch"
        width: 100
        height: 40
        color: "#d03020"
    }
    Rectangle {
        objectName: "blueSwatch"
        x: 100
        width: 100
        height: 40
        color: "#2060d0"

        MouseArea {
            objectName: "clickArea"
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onClicked: (mouse) => {
                probe.clicks += 1
                probe.lastButton = mouse.button
                probe.lastModifiers = mouse.modifiers
            }
        }
    }
    Row {
        y: 40
        Repeater {
            model: 2
            Rectangle {
                objectName: "tile" + index
                width: 20
                height: 20
                color: index === 0 ? "#000000" : "#00ff00"
            }
        }
    }
    Text {
        objectName: "captionText"
        x: 50
        y: 40
        text: probe.caption + " " + greeting
    }
    TextField {
        objectName: "entry"
        y: 70
        width: 200
        height: 40
        onAccepted: probe.accepted += 1
    }
}
