import QtQuick
import QtQuick.Layouts
import KIV.Kit

// The tunnel's traffic: received and sent, side by side.
GlassPanel {
    id: root

    property string receivedText
    property string sentText

    cornerRadius: 18
    interactive: false
    tint: KitStyle.withOpacity(Color.kivCyan, 0.08)

    Item {
        Layout.fillWidth: true
        implicitWidth: row.implicitWidth
        implicitHeight: Math.max(62, row.implicitHeight)

        RowLayout {
            id: row
            anchors.fill: parent
            spacing: 14

            TrafficItem {
                objectName: "received"
                title: "ПОЛУЧЕНО"
                value: root.receivedText
                systemName: "arrow.down"
            }
            Rectangle {
                Layout.preferredWidth: 1
                Layout.preferredHeight: 42
                color: KitStyle.withOpacity(Color.kivCyan, 0.22)
            }
            TrafficItem {
                objectName: "sent"
                title: "ОТПРАВЛЕНО"
                value: root.sentText
                systemName: "arrow.up"
            }
        }
    }
}
