import QtQuick
import QtQuick.Layouts
import KIV.Kit

// A page's title row: the title (and the subtitle, when there is one) at the leading edge,
// the trailing view, when there is one, at the other; aligned on the first baseline.
// `subtitle` is a text or null; `trailing` an item or null.
RowLayout {
    id: root

    property string title
    property var subtitle: null
    property Item trailing: null
    readonly property bool hasSubtitle: subtitle !== null && subtitle !== undefined

    spacing: 12
    Layout.fillWidth: true

    ColumnLayout {
        spacing: 4
        Layout.fillWidth: true
        Layout.maximumWidth: implicitWidth
        Layout.alignment: Qt.AlignLeft | Qt.AlignBaseline
        baselineOffset: titleText.y + titleText.baselineOffset

        // Shrinks to 78 % of its size (whole pixels) before it is cut.
        Text {
            id: titleText
            objectName: "pageTitle"
            Layout.fillWidth: true
            text: root.title
            textFormat: Text.PlainText
            color: Color.kivText
            font.pixelSize: 24
            font.weight: KIVFont.black
            maximumLineCount: 1
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 19
            elide: Text.ElideRight
        }
        Text {
            objectName: "pageSubtitle"
            visible: root.hasSubtitle
            Layout.fillWidth: true
            text: root.hasSubtitle ? root.subtitle : ""
            textFormat: Text.PlainText
            color: Color.kivSecondaryText
            font.pixelSize: 12
            font.weight: KIVFont.semibold
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }
    Item {
        Layout.fillWidth: true
    }
    Item {
        id: trailingSlot
        visible: root.trailing !== null
        implicitWidth: root.trailing ? root.trailing.implicitWidth : 0
        implicitHeight: root.trailing ? root.trailing.implicitHeight : 0
        baselineOffset: root.trailing ? root.trailing.baselineOffset : 0
        Layout.alignment: Qt.AlignBaseline
        children: root.trailing ? [root.trailing] : []
    }
}
