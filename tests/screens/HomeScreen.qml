import QtQuick
import KIV.Kit
import KIV.Home

// The home page where the window puts it at its smallest size, 760 × 720: right of the
// 260-wide sidebar, in the page column (padded 28, at most 430 wide) under a toolbar row,
// the 54-high header and the column's 18 of spacing. The ground is flat, so the cards'
// colours can be read exactly.
Item {
    id: root
    width: 760
    height: 720

    readonly property real toolbarHeight: 44

    Rectangle {
        objectName: "ground"
        anchors.fill: parent
        color: Color.kivBackground
    }
    HomePanel {
        id: home
        objectName: "home"
        width: Math.min(430, root.width - 260 - 56)
        x: 260 + 28 + (root.width - 260 - 56 - width) / 2
        y: root.toolbarHeight + 28 + 54 + 18
        height: implicitHeight
        appState: testState
        helper: testHelper
    }
}
