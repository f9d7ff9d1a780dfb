import QtQuick
import QtQuick.Templates as T
import KIV.Kit

// A button in the glass style: `prominent` draws it filled with the accent, else as faint
// glass. The label is the symbol (`symbol`, when given) and the text, as `display` says;
// its default font and colour (`labelColor`) give way to a label's own. Disabled buttons
// get no look of their own.
T.Button {
    id: control

    property bool prominent: false
    property string symbol
    property real symbolSize: 13
    property color labelColor: KitStyle.buttonLabelColor(prominent, down)

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 12
    rightPadding: 12
    topPadding: 8
    bottomPadding: 8
    font.pixelSize: 13
    font.weight: KIVFont.black

    // The platform's spring (response 0.14 s, damping fraction 0.85) barely overshoots; an
    // ease-out of the same length stands for it.
    scale: KitStyle.buttonScale(down)
    Behavior on scale {
        NumberAnimation { duration: 140; easing.type: Easing.OutCubic }
    }

    contentItem: Item {
        implicitWidth: labelRow.implicitWidth
        implicitHeight: labelRow.implicitHeight

        Row {
            id: labelRow
            anchors.centerIn: parent
            spacing: 6

            SymbolImage {
                anchors.verticalCenter: parent.verticalCenter
                visible: control.symbol.length > 0 && control.display !== T.AbstractButton.TextOnly
                name: control.symbol
                pointSize: control.symbolSize
                color: control.labelColor
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                visible: control.display !== T.AbstractButton.IconOnly || control.symbol.length === 0
                text: control.text
                textFormat: Text.PlainText
                font: control.font
                color: control.labelColor
                elide: Text.ElideRight
            }
        }
    }

    // Rounded corners are circular here; Qt Quick has no continuous corner curve.
    background: Rectangle {
        implicitWidth: 0
        implicitHeight: 0
        radius: 10
        color: KitStyle.buttonFill(control.prominent, control.down)
        border.width: 1
        border.color: KitStyle.buttonStroke(control.prominent)
        Behavior on color {
            ColorAnimation { duration: 140; easing.type: Easing.OutCubic }
        }
    }
}
