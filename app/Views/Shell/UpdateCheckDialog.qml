import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import KIV.Kit
import KIV.Shell

// The outcome of "Check for Updates...": a small modal dialog over the window, drawn as a
// card of the kit. Its message holds what the service sent (a version, an error's text) and
// shows it as plain text: markup in it is text, never a picture fetched from an address.
T.Dialog {
    id: dialog
    objectName: "updateCheckDialog"
    property alias controller: presenter.controller

    title: "Check for Updates"
    modal: true
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    padding: 22
    closePolicy: T.Popup.CloseOnEscape

    UpdateCheckPresenter { id: presenter }

    background: Rectangle {
        objectName: "updateCheckBackground"
        radius: 16
        color: Color.kivPanel
        border.width: 1
        border.color: KitStyle.withOpacity(Color.kivBorder, 0.12)
    }
    T.Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.4)
    }

    contentItem: ColumnLayout {
        spacing: 14

        Text {
            objectName: "updateCheckTitle"
            text: dialog.title
            textFormat: Text.PlainText
            font.pixelSize: 15
            font.weight: KIVFont.black
            color: Color.kivText
        }
        Text {
            objectName: "updateCheckMessage"
            Layout.preferredWidth: 320
            text: presenter.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            font.weight: KIVFont.medium
            color: Color.kivSecondaryText
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Item {
                Layout.fillWidth: true
            }
            KIVGlassButtonStyle {
                objectName: "updateDownloadButton"
                text: "Download"
                prominent: true
                visible: presenter.downloadURL !== ""
                onClicked: shell.openPage(presenter.downloadURL)
            }
            KIVGlassButtonStyle {
                objectName: "updateCloseButton"
                text: "Close"
                prominent: false
                onClicked: dialog.close()
            }
        }
    }
}
