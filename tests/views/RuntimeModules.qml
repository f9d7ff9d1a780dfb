import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes
import Qt5Compat.GraphicalEffects

// One item from each QML module the screens draw with beyond Qt Quick itself.
Rectangle {
    width: 300
    height: 100
    color: "#ffffff"

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Shape {
            objectName: "shape"
            Layout.preferredWidth: 100
            Layout.fillHeight: true
            ShapePath {
                fillColor: "#ff0000"
                strokeWidth: -1
                PathLine { x: 100; y: 0 }
                PathLine { x: 100; y: 100 }
                PathLine { x: 0; y: 100 }
                PathLine { x: 0; y: 0 }
            }
        }
        Image {
            objectName: "svgImage"
            Layout.preferredWidth: 100
            Layout.fillHeight: true
            source: "qrc:/views-test/Square.svg"
            sourceSize: Qt.size(100, 100)
        }
        Item {
            Layout.preferredWidth: 100
            Layout.fillHeight: true
            Rectangle {
                id: shadowed
                anchors.fill: parent
                anchors.margins: 20
                color: "#0000ff"
            }
            DropShadow {
                objectName: "shadow"
                anchors.fill: shadowed
                source: shadowed
                radius: 8
                color: "#80000000"
            }
        }
    }
}
