import QtQuick
import QtQuick.Layouts

// Holds the one view a card or a sheet wraps. The view keeps its implicit size unless it
// asks to fill (Layout.fillWidth, Layout.fillHeight); it is centred, or put at the top
// leading corner when `centred` is false.
Item {
    id: slot

    property Item content: null
    property bool centred: true
    readonly property real contentImplicitWidth: content ? content.implicitWidth : 0
    readonly property real contentImplicitHeight: content ? content.implicitHeight : 0

    Binding {
        when: slot.content !== null
        target: slot.content
        property: "parent"
        value: slot
    }
    Binding {
        when: slot.content !== null
        target: slot.content
        property: "width"
        value: slot.content && slot.content.Layout.fillWidth
               ? slot.width : Math.min(slot.contentImplicitWidth, slot.width)
    }
    Binding {
        when: slot.content !== null
        target: slot.content
        property: "height"
        value: slot.content && slot.content.Layout.fillHeight ? slot.height : slot.contentImplicitHeight
    }
    Binding {
        when: slot.content !== null
        target: slot.content
        property: "x"
        value: slot.centred && slot.content ? (slot.width - slot.content.width) / 2 : 0
    }
    Binding {
        when: slot.content !== null
        target: slot.content
        property: "y"
        value: slot.centred && slot.content ? (slot.height - slot.content.height) / 2 : 0
    }
}
