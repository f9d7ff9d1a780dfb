import QtQuick
import QtQuick.Layouts
import KIV.Kit

// One caption-and-value block of the account summary, as wide as it is offered.
ColumnLayout {
    id: root

    property string label
    property string value

    spacing: 3
    Layout.fillWidth: true

    Text {
        objectName: "factLabel"
        Layout.fillWidth: true
        text: root.label
        textFormat: Text.PlainText
        font.capitalization: Font.AllUppercase
        font.pixelSize: 10
        font.weight: KIVFont.black
        color: Color.kivMuted
    }
    // Shrinks to 75 % of its size (whole pixels) before it is cut.
    Text {
        objectName: "factValue"
        Layout.fillWidth: true
        text: root.value
        textFormat: Text.PlainText
        font.pixelSize: 13
        font.weight: KIVFont.black
        color: Color.kivText
        maximumLineCount: 1
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 10
        elide: Text.ElideRight
    }
}
