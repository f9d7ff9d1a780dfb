import QtQuick

// A view that does not compile: the type's name is misspelt.
Rectangel {
}
