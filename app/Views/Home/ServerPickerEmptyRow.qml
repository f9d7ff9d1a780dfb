import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import KIV.Kit

// Stands in for an empty server list: loading, or the list is not available.
GlassPanel {
    id: root

    // systemName, title, text, showsProgress.
    property var row: ({})

    cornerRadius: 16
    interactive: false
    tint: KitStyle.withOpacity(Color.kivCyan, 0.08)

    Item {
        Layout.fillWidth: true
        implicitWidth: content.implicitWidth
        implicitHeight: Math.max(58, content.implicitHeight)

        RowLayout {
            id: content
            anchors.fill: parent
            spacing: 12

            PanelIcon {
                systemName: root.row.systemName ?? ""
                size: 38
                iconSize: 18
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3

                Text {
                    objectName: "emptyTitle"
                    Layout.fillWidth: true
                    text: root.row.title ?? ""
                    textFormat: Text.PlainText
                    color: Color.kivText
                    font.pixelSize: 16
                    font.weight: KIVFont.black
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "emptyText"
                    Layout.fillWidth: true
                    text: root.row.text ?? ""
                    textFormat: Text.PlainText
                    color: Color.kivSecondaryText
                    font.pixelSize: 12
                    font.weight: KIVFont.semibold
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
            }
            Basic.BusyIndicator {
                objectName: "emptySpinner"
                visible: root.row.showsProgress === true
                running: visible
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                padding: 0
                palette.dark: Color.kivCyan
            }
        }
    }
}
