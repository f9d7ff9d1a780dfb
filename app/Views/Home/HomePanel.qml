import QtQuick
import QtQuick.Layouts
import KIV.Kit
import KIV.Home

// The home section: the power control, the server chip that opens the server picker, the
// tunnel's traffic and a one-line footer with the latest status. While it exists and is
// visible it runs the tunnel recovery check on the state object's interval.
//
// Give it the state object (`appState`) and the helper model (`helper`).
Item {
    id: root

    required property QtObject appState
    required property QtObject helper
    property bool showingServerPicker: false

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight + 4 + 8

    HomePresenter {
        id: presenter
        appState: root.appState
        helper: root.helper
    }

    // Runs while the screen is shown; a hidden or destroyed screen ends it.
    RecoveryLoop {
        objectName: "recoveryLoop"
        appState: root.appState
        helper: root.helper
        active: root.visible
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        spacing: 14

        PowerHero {
            objectName: "powerHero"
            Layout.fillWidth: true
            Layout.minimumHeight: 292
            tunnelState: presenter.tunnelState
            busy: presenter.powerBusy
            appState: root.appState
            onActivated: presenter.togglePower()
        }
        ServerChip {
            objectName: "serverChip"
            Layout.fillWidth: true
            Layout.minimumHeight: 76
            title: presenter.serverTitle
            latencyText: presenter.latencyText
            onClicked: root.showingServerPicker = true
        }
        TrafficStats {
            objectName: "trafficStats"
            Layout.fillWidth: true
            Layout.minimumHeight: 76
            receivedText: presenter.receivedText
            sentText: presenter.sentText
        }
        // The footer keeps its line while empty, so the screen does not shift.
        Text {
            objectName: "footerLine"
            Layout.fillWidth: true
            Layout.preferredHeight: 20
            leftPadding: 6
            rightPadding: 6
            verticalAlignment: Text.AlignVCenter
            text: presenter.footerMessage ?? ""
            textFormat: Text.PlainText
            color: Color.kivSecondaryText
            font.pixelSize: 12
            font.weight: KIVFont.semibold
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }

    // The sheet is made anew each time it opens and goes when it closes.
    Loader {
        objectName: "serverPickerLoader"
        active: root.showingServerPicker
        sourceComponent: ServerPickerPanel {
            appState: root.appState
            helper: root.helper
            onClosed: root.showingServerPicker = false
        }
    }
}
