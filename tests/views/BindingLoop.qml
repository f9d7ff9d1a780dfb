import QtQuick

// A view whose two parts size each other: the engine warns of a binding loop.
Rectangle {
    width: 100
    height: 20

    Rectangle {
        id: first
        width: second.width + 1
        height: 10
    }
    Rectangle {
        id: second
        width: first.width + 1
        height: 10
    }
}
