import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import KIV.Kit

// One choice of the server picker as a card button: its symbol tile, title and subtitle, an
// optional short text, and the selection mark. Selection changes only the mark.
T.AbstractButton {
    id: root

    property string systemName
    property string title
    property string subtitle
    // A short text at the trailing end, or null.
    property var trailing: null
    property bool selected: false

    padding: 0
    implicitWidth: card.implicitWidth
    implicitHeight: card.implicitHeight

    contentItem: GlassPanel {
        id: card
        cornerRadius: 16
        interactive: false

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            PanelIcon {
                systemName: root.systemName
                size: 38
                iconSize: 18
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3

                Text {
                    objectName: "rowTitle"
                    Layout.fillWidth: true
                    text: root.title
                    textFormat: Text.PlainText
                    color: Color.kivText
                    font.pixelSize: 16
                    font.weight: KIVFont.black
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "rowSubtitle"
                    Layout.fillWidth: true
                    text: root.subtitle
                    textFormat: Text.PlainText
                    color: Color.kivSecondaryText
                    font.pixelSize: 12
                    font.weight: KIVFont.semibold
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
            }
            Text {
                objectName: "rowTrailing"
                visible: root.trailing !== null && root.trailing !== undefined
                text: root.trailing ?? ""
                textFormat: Text.PlainText
                color: Color.kivCyanLight
                font.pixelSize: 12
                font.weight: KIVFont.black
            }
            SymbolImage {
                objectName: "rowMark"
                name: root.selected ? "checkmark.circle.fill" : "circle"
                pointSize: 13
                color: root.selected ? Color.kivCyan : Color.kivMuted
            }
        }
    }
}
