import QtQuick
import KIV.Kit

// A watched square in a clipping viewport that scrolls, and one outside any clip.
Item {
    width: 300
    height: 300

    Flickable {
        objectName: "viewport"
        width: 200
        height: 100
        clip: true
        contentWidth: 200
        contentHeight: 600

        Item {
            objectName: "scrolled"
            y: 20
            width: 50
            height: 50

            OnScreen {
                objectName: "scrolledWatch"
                anchors.fill: parent
            }
        }
    }

    OnScreen {
        objectName: "freeWatch"
        x: 250
        y: 250
        width: 40
        height: 40
    }
}
