import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import KIV.Kit

// One payment of the history: status icon, amount and status badge, plan and provider, date,
// and the receipt button when the payment has a usable receipt. The values are the payment
// model's roles; pressing the receipt button asks the owner to open it.
Item {
    id: root

    required property string paymentId
    required property string iconName
    required property string amountText
    required property string statusText
    required property string statusTone
    required property string planLine
    required property string dateText
    required property bool hasReceipt

    signal receiptRequested()

    Layout.fillWidth: true
    implicitWidth: row.implicitWidth + 4
    implicitHeight: row.implicitHeight + 16

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 2
        anchors.rightMargin: 2
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 10

        Rectangle {
            objectName: "paymentIcon"
            Layout.preferredWidth: 28
            Layout.preferredHeight: 28
            radius: 14
            color: KitStyle.withOpacity(Color.kivCyan, 0.1)

            SymbolImage {
                anchors.centerIn: parent
                name: root.iconName
                pointSize: 14
                color: Color.kivCyan
            }
        }
        ColumnLayout {
            spacing: 4
            Layout.fillWidth: true

            RowLayout {
                spacing: 8

                Text {
                    objectName: "paymentAmount"
                    text: root.amountText
                    textFormat: Text.PlainText
                    font.pixelSize: 15
                    font.weight: KIVFont.black
                    color: Color.kivText
                    maximumLineCount: 1
                }
                KIVStatusBadge {
                    objectName: "paymentStatus"
                    text: root.statusText
                    tone: root.statusTone
                }
            }
            Text {
                objectName: "paymentPlan"
                Layout.fillWidth: true
                text: root.planLine
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.weight: KIVFont.bold
                color: Color.kivSecondaryText
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 10
        }
        ColumnLayout {
            spacing: 6
            Layout.alignment: Qt.AlignRight | Qt.AlignVCenter

            Text {
                objectName: "paymentDate"
                Layout.alignment: Qt.AlignRight
                text: root.dateText
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.weight: KIVFont.bold
                color: Color.kivMuted
                maximumLineCount: 1
            }
            // The small control size: the style's padding around a smaller symbol.
            KIVGlassButtonStyle {
                id: receiptButton
                objectName: "receiptButton"
                Layout.alignment: Qt.AlignRight
                visible: root.hasReceipt
                text: "Чек"
                symbol: "doc.text.magnifyingglass"
                symbolSize: 11
                display: T.AbstractButton.IconOnly
                prominent: false
                hoverEnabled: true
                onClicked: root.receiptRequested()

                KIVToolTip {
                    visible: receiptButton.hovered
                    text: "Открыть чек"
                }
            }
        }
    }
}
