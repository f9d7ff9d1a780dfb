import QtQuick
import QtQuick.Layouts
import KIV.Kit

// One traffic counter: its caption above, the value beside a small round badge.
ColumnLayout {
    id: root

    property string title
    property string value
    property string systemName

    Layout.fillWidth: true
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
    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        // Shrinks to 72 % of its size (whole pixels) before it is cut. (The size is worked
        // out here: a shrinking Text does not give its width back to the row.)
        Text {
            id: valueText
            objectName: root.objectName + "Value"
            readonly property real room: Math.max(0, root.width - 32)
            Layout.maximumWidth: room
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
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            radius: 12
            color: KitStyle.withOpacity(Color.kivCyan, 0.14)

            SymbolImage {
                anchors.centerIn: parent
                name: root.systemName
                pointSize: 13
                color: Color.kivCyan
            }
        }
        Item {
            Layout.fillWidth: true
        }
    }
}
