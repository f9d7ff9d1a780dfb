import QtQuick

// Holds the page of a section: a new page from `page` (a component, or the address of a QML
// file, read when a page is first made from it) whenever the page changes, made with the
// window's two objects (`appState`, `helper`), which every page takes. The page is as wide as
// the slot; it keeps its own height, or fills the slot with `fillHeight`. The previous page
// goes away with its state.
Item {
    id: slot

    property var page: null
    property QtObject appState: null
    property QtObject helper: null
    property bool fillHeight: false
    property Item item: null
    property bool ready: false

    implicitWidth: item ? item.implicitWidth : 0
    implicitHeight: item ? item.implicitHeight : 0

    function rebuild() {
        if (item) {
            item.destroy();
            item = null;
        }
        if (page) {
            const component = typeof page.createObject === "function" ? page : Qt.createComponent(page);
            item = component.createObject(slot, {appState: slot.appState, helper: slot.helper});
        }
    }

    // Once the slot is complete, so the page sees the slot's objects.
    onPageChanged: if (ready) rebuild()
    Component.onCompleted: {
        ready = true;
        rebuild();
    }

    Binding {
        when: slot.item !== null
        target: slot.item
        property: "width"
        value: slot.width
    }
    Binding {
        when: slot.item !== null
        target: slot.item
        property: "height"
        value: slot.fillHeight ? slot.height : (slot.item ? slot.item.implicitHeight : 0)
    }
}
