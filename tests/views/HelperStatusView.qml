import QtQuick
import QtQuick.Controls

// The helper model as a view sees it: the tunnel's state, the busy flag as a lamp, and
// one action that goes through the model to the daemon.
Rectangle {
    width: 320
    height: 120
    color: "#ffffff"

    Text {
        objectName: "stateText"
        x: 60
        y: 10
        text: helperModel.status.state
    }
    Rectangle {
        objectName: "busyLamp"
        x: 10
        y: 10
        width: 40
        height: 40
        color: helperModel.isBusy ? "#e0a000" : "#20a040"
    }
    Button {
        objectName: "disconnectButton"
        x: 10
        y: 60
        text: "Отключить"
        enabled: !helperModel.isBusy
        onClicked: helperActions.disconnectTunnel()
    }
}
