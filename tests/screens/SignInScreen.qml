import QtQuick
import KIV.Kit
import KIV.SignIn

// The sign-in screen as the window shows it signed out at its smallest size, 760 × 720: on
// the window backdrop, at most 430 wide, padded 26 left and right, centred, under a toolbar
// row.
Item {
    id: root
    width: 760
    height: 720

    readonly property real toolbarHeight: 44

    KIVBackground {
        objectName: "backdrop"
        anchors.fill: parent
    }
    SignInPanel {
        objectName: "signIn"
        width: Math.min(430, root.width - 52)
        height: root.height - root.toolbarHeight
        x: (root.width - width) / 2
        y: root.toolbarHeight
        appState: testState
    }
}
