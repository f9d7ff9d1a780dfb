import QtQuick
import QtQuick.Layouts
import KIV.Kit

// What the payment list shows while there are no payments.
Rectangle {
    id: root

    Layout.fillWidth: true
    implicitWidth: row.implicitWidth + 24
    implicitHeight: Math.max(64, row.implicitHeight + 24)
    // Rounded corners are circular here; Qt Quick has no continuous corner curve.
    radius: 16
    color: Qt.rgba(1, 1, 1, 0.05)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 12
        spacing: 12

        PanelIcon {
            systemName: "tray"
            size: 38
            iconSize: 18
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            Text {
                objectName: "emptyPaymentsTitle"
                Layout.fillWidth: true
                text: "Оплат пока нет"
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: KIVFont.black
                color: Color.kivText
            }
            Text {
                Layout.fillWidth: true
                text: "После покупки или продления платеж появится здесь."
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.weight: KIVFont.semibold
                color: Color.kivSecondaryText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
    }
}
