import QtQuick
import KIV.Kit

// A short status word on a capsule, coloured by its tone: "good", "warning", "neutral" or
// "danger".
Rectangle {
    id: root

    property string text
    property string tone: "neutral"

    implicitWidth: label.implicitWidth + 20
    implicitHeight: label.implicitHeight + 12
    baselineOffset: label.y + label.baselineOffset
    radius: height / 2
    color: KitStyle.badgeFill(tone)

    // Shrinks to 80 % of its size (whole pixels) before it is cut.
    Text {
        id: label
        x: 10
        y: 6
        width: Math.max(0, root.width - 20)
        height: Math.max(0, root.height - 12)
        text: root.text
        textFormat: Text.PlainText
        color: KitStyle.badgeTextColor(root.tone)
        font.pixelSize: 11
        font.weight: KIVFont.black
        maximumLineCount: 1
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 9
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
