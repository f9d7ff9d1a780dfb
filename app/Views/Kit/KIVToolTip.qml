import QtQuick
import QtQuick.Templates as T
import KIV.Kit

// A control's hover help, drawn as the menus are: a card of the panel colour with a hairline
// outline and the kit's text, where the style would draw a light box. It opens under its
// control, as the platform's help tags do, so it never hides what lies above the control;
// the kit's family is named, as a tool tip otherwise takes the desktop's tool-tip font.
T.ToolTip {
    id: control

    x: parent ? (parent.width - implicitWidth) / 2 : 0
    y: parent ? parent.height + 4 : 0
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    margins: 6
    leftPadding: 8
    rightPadding: 8
    topPadding: 5
    bottomPadding: 5
    font.family: KIVFont.family
    font.pixelSize: 12
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent | T.Popup.CloseOnReleaseOutsideParent

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        wrapMode: Text.Wrap
        color: Color.kivText
    }
    background: Rectangle {
        radius: 6
        color: Color.kivPanel
        border.width: 1
        border.color: KitStyle.withOpacity(Color.kivBorder, 0.12)
    }
}
