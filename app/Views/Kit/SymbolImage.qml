import QtQuick
import KIV.Kit

// A system symbol by name (see KIVSymbols), in one colour, in a square as wide as the point
// size the screens give for it. Symbols have no weights of their own: the icon theme's and
// our drawings have one stroke width.
Item {
    id: root

    property string name
    property color color: Color.kivText
    property real pointSize: 13

    implicitWidth: pointSize
    implicitHeight: pointSize

    Image {
        anchors.fill: parent
        sourceSize: Qt.size(Math.ceil(root.pointSize), Math.ceil(root.pointSize))
        source: root.name.length > 0 ? Symbols.source(root.name, root.color) : ""
        fillMode: Image.PreserveAspectFit
        smooth: true
    }
}
