import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import KIV.Kit

// The chosen server as a card button: its name, the latency pill when there is one, and a
// chevron that says the card opens the server list.
T.AbstractButton {
    id: root

    property string title
    // The pill's text, or null for no pill.
    property var latencyText: null

    // Stand-ins for the platform's adaptive styles, which the desktop lacks: its secondary
    // foreground and its quaternary fill in the dark appearance.
    readonly property color secondaryForeground: Qt.rgba(1, 1, 1, 0.55)
    readonly property color quaternaryFill: Qt.rgba(1, 1, 1, 0.1)

    padding: 0
    implicitWidth: card.implicitWidth
    implicitHeight: card.implicitHeight

    contentItem: GlassPanel {
        id: card
        cornerRadius: 20
        interactive: true
        tint: KitStyle.withOpacity(Color.kivCyan, 0.1)

        Item {
            Layout.fillWidth: true
            implicitWidth: row.implicitWidth
            implicitHeight: Math.max(62, row.implicitHeight)

            RowLayout {
                id: row
                anchors.fill: parent
                spacing: 10

                PanelIcon {
                    systemName: "mappin.and.ellipse"
                    size: 42
                    iconSize: 21
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3

                    Text {
                        objectName: "serverCaption"
                        text: "СЕРВЕР"
                        textFormat: Text.PlainText
                        color: Color.kivMuted
                        font.pixelSize: 12
                        font.weight: KIVFont.black
                    }
                    Text {
                        objectName: "serverTitle"
                        Layout.fillWidth: true
                        text: root.title
                        textFormat: Text.PlainText
                        color: Color.kivText
                        font.pixelSize: 20
                        font.weight: KIVFont.black
                        maximumLineCount: 1
                        elide: Text.ElideRight
                    }
                }
                Item {
                    Layout.minimumWidth: 10
                    Layout.preferredWidth: 10
                }
                // Rounded corners are circular here; Qt Quick has no continuous corner curve.
                Rectangle {
                    objectName: "latencyPill"
                    visible: root.latencyText !== null && root.latencyText !== undefined
                    implicitWidth: pill.implicitWidth + 16
                    implicitHeight: pill.implicitHeight + 10
                    radius: height / 2
                    color: root.quaternaryFill

                    RowLayout {
                        id: pill
                        anchors.centerIn: parent
                        spacing: 6

                        SymbolImage {
                            name: "gauge.with.dots.needle.33percent"
                            pointSize: 13
                            color: root.secondaryForeground
                        }
                        Text {
                            objectName: "latencyText"
                            text: root.latencyText ?? ""
                            textFormat: Text.PlainText
                            color: root.secondaryForeground
                            font.pixelSize: 13
                            font.weight: KIVFont.semibold
                        }
                    }
                }
                SymbolImage {
                    name: "chevron.right"
                    pointSize: 18
                    color: Qt.rgba(0.47, 0.59, 0.61, 1)
                }
            }
        }
    }
}
