import QtQuick
import QtQuick.Layouts
import KIV.Kit

// The glass card: its one view padded 14 left and right and 10 at top and bottom, as wide
// as it is offered, on a translucent fill with a thin outline and a soft shadow. `tint` is
// a colour or null.
//
// The platform's glass material has no Qt Quick equivalent: the card is the translucent
// fill the palette gives, without blurring what lies behind.
Item {
    id: root

    property real cornerRadius: 16
    property bool interactive: false
    property var tint: null
    default property Item content: null

    Layout.fillWidth: true
    implicitWidth: slot.contentImplicitWidth + 28
    implicitHeight: slot.contentImplicitHeight + 20

    // The shadow: a glow of the card's shape, moved down. Its radius stands for the blur
    // radius of the platform's shadow. (The software renderer draws no shadow.)
    SoftGlow {
        objectName: "glassShadow"
        x: 0
        y: KitStyle.glassShadowOffsetY(root.interactive)
        width: root.width
        height: root.height
        glowRadius: KitStyle.glassShadowRadius(root.interactive)
        color: KitStyle.glassShadowColor(root.interactive)
        cornerRadius: root.cornerRadius + glowRadius
    }
    Rectangle {
        objectName: "glassFill"
        anchors.fill: parent
        radius: root.cornerRadius
        color: KitStyle.glassFill(root.tint)
        border.width: 1
        border.color: KitStyle.glassStroke(root.tint)
    }
    ContentSlot {
        id: slot
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        content: root.content
    }
}
