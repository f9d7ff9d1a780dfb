import QtQuick
import QtQuick.Layouts
import KIV.Kit

// A symbol on a small accent tile of fixed size.
Item {
    id: root

    property string systemName
    property real size: 38
    property real iconSize: 18

    implicitWidth: size
    implicitHeight: size
    Layout.preferredWidth: size
    Layout.preferredHeight: size
    Layout.minimumWidth: size
    Layout.maximumWidth: size
    Layout.minimumHeight: size
    Layout.maximumHeight: size

    // Rounded corners are circular here; Qt Quick has no continuous corner curve.
    Rectangle {
        anchors.fill: parent
        radius: 8
        color: KitStyle.withOpacity(Color.kivCyan, 0.13)
        border.width: 1
        border.color: KitStyle.withOpacity(Color.kivCyan, 0.2)
    }
    SymbolImage {
        anchors.centerIn: parent
        name: root.systemName
        pointSize: root.iconSize
        color: Color.kivCyan
    }
}
