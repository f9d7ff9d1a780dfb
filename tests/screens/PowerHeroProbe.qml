import QtQuick
import KIV.Home

// The power control alone, connecting and busy: its orbit arc turns and its spinner spins.
Item {
    width: 300
    height: 300

    PowerHero {
        objectName: "hero"
        anchors.fill: parent
        tunnelState: "connecting"
        busy: true
    }
}
