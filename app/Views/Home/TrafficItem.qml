import QtQuick
import QtQuick.Layouts
import KIV.Kit

// One traffic counter: its caption above, the value beside a small round badge.
ColumnLayout {
    id: root

    property string title
    property string value
    property string systemName

    // Both counters take the full width the row offers them: equal halves.
    Layout.fillWidth: true
    Layout.preferredWidth: 1
    spacing: 6

    Text {
        objectName: root.objectName + "Title"
        Layout.fillWidth: true
        text: root.title
        textFormat: Text.PlainText
        color: Color.kivMuted
        font.pixelSize: 12
        font.weight: KIVFont.black
    }
    // The value and its badge are placed by hand: the value's size follows the room the
    // column is given, and a layout that sized it from that room would keep the first size
    // it found and cut every longer value after it.
    Item {
        id: valueRow
        Layout.fillWidth: true
        implicitHeight: Math.max(valueText.implicitHeight, badge.height)

        // Shrinks to 72 % of its size (whole pixels) before it is cut.
        Text {
            id: valueText
            objectName: root.objectName + "Value"
            readonly property real room: Math.max(0, valueRow.width - badge.width - 8)
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(room, Math.ceil(implicitWidth))
            text: root.value
            textFormat: Text.PlainText
            color: Color.kivText
            font.pixelSize: Math.max(16, Math.min(22, Math.floor(22 * room / Math.max(1, fullSize.advanceWidth))))
            font.weight: KIVFont.black
            maximumLineCount: 1
            elide: Text.ElideRight

            TextMetrics {
                id: fullSize
                font.family: valueText.font.family
                font.pixelSize: 22
                font.weight: KIVFont.black
                text: root.value
            }
        }
        Rectangle {
            id: badge
            x: valueText.width + 8
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 24
            radius: 12
            color: KitStyle.withOpacity(Color.kivCyan, 0.14)

            SymbolImage {
                anchors.centerIn: parent
                name: root.systemName
                pointSize: 13
                color: Color.kivCyan
            }
        }
    }
}
