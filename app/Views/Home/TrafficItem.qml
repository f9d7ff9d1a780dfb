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

        // Shrinks to 72 % of its size (whole pixels) before it is cut.
        Text {
            objectName: root.objectName + "Value"
            Layout.maximumWidth: Math.max(0, root.width - 32)
            text: root.value
            textFormat: Text.PlainText
            color: Color.kivText
            font.pixelSize: 22
            font.weight: KIVFont.black
            maximumLineCount: 1
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 16
            elide: Text.ElideRight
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
