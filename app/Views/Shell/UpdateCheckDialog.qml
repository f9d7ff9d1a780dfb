import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import KIV.Kit
import KIV.Shell

// The outcome of "Check for Updates...": a small modal dialog over the window.
Dialog {
    id: dialog
    objectName: "updateCheckDialog"
    property alias controller: presenter.controller

    title: "Check for Updates"
    modal: true
    anchors.centerIn: Overlay.overlay
    standardButtons: Dialog.Close

    UpdateCheckPresenter { id: presenter }

    ColumnLayout {
        spacing: 10
        Label {
            objectName: "updateCheckMessage"
            text: presenter.message
            wrapMode: Text.Wrap
            Layout.preferredWidth: 320
        }
        Button {
            objectName: "updateDownloadButton"
            text: "Download"
            visible: presenter.downloadURL !== ""
            onClicked: shell.openPage(presenter.downloadURL)
        }
    }
}
