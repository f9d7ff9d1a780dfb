import QtQuick
import QtQuick.Layouts
import KIV.Kit

// The plain card: its one view padded on every edge, as wide as it is offered, on a faint
// fill with a faint white outline. No shadow.
Item {
    id: root

    property real cornerRadius: 14
    property real padding: 14
    default property Item content: null

    Layout.fillWidth: true
    implicitWidth: slot.contentImplicitWidth + 2 * padding
    implicitHeight: slot.contentImplicitHeight + 2 * padding

    Rectangle {
        anchors.fill: parent
        radius: root.cornerRadius
        color: KitStyle.withOpacity(Color.kivPanel, 0.5)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.08)
    }
    ContentSlot {
        id: slot
        anchors.fill: parent
        anchors.margins: root.padding
        content: root.content
    }
}
