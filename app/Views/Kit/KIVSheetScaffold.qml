import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import KIV.Kit

// The frame of a modal sheet, 460 by 620 and centred over the window: the backdrop, a
// header with the brand line, the title, the subtitle and a close button, and the sheet's
// one view below (it fills the rest when it asks to, else keeps its height at the top).
// Open it with open(); the close button and Escape close it (dismiss()). Nothing outside it
// takes input while it is open.
T.Popup {
    id: sheet

    property string title
    property string subtitle
    default property Item content: null

    function dismiss() {
        close();
    }

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: 460
    height: 620
    modal: true
    focus: true
    closePolicy: T.Popup.CloseOnEscape
    padding: 22

    background: KIVBackground {}

    contentItem: ColumnLayout {
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 4

                Text {
                    Layout.fillWidth: true
                    text: qsTr("KIV VPN")
                    textFormat: Text.PlainText
                    color: Color.kivMuted
                    font.pixelSize: 12
                    font.weight: KIVFont.black
                }
                Text {
                    objectName: "sheetTitle"
                    Layout.fillWidth: true
                    text: sheet.title
                    textFormat: Text.PlainText
                    color: Color.kivText
                    font.pixelSize: 24
                    font.weight: KIVFont.semibold
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "sheetSubtitle"
                    Layout.fillWidth: true
                    text: sheet.subtitle
                    textFormat: Text.PlainText
                    color: Color.kivSecondaryText
                    font.pixelSize: 13
                    font.weight: KIVFont.regular
                    wrapMode: Text.Wrap
                }
            }
            KIVGlassButtonStyle {
                id: closeButton
                objectName: "sheetCloseButton"
                Layout.alignment: Qt.AlignTop
                prominent: false
                contentItem: Item {
                    implicitWidth: 34
                    implicitHeight: 34
                    SymbolImage {
                        anchors.centerIn: parent
                        name: "xmark"
                        pointSize: 13
                        color: closeButton.labelColor
                    }
                }
                onClicked: sheet.dismiss()
            }
        }
        ContentSlot {
            Layout.fillWidth: true
            Layout.fillHeight: true
            centred: false
            content: sheet.content
        }
    }
}
