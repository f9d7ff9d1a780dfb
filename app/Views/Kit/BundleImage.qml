import QtQuick
import KIV.Kit

// A picture of the application by name: a named image, else the bundle's PNG, fitted into
// the frame with its aspect ratio kept. A missing picture leaves the frame empty.
Item {
    id: root

    property string name

    implicitWidth: picture.implicitWidth
    implicitHeight: picture.implicitHeight

    Image {
        id: picture
        objectName: "bundlePicture"
        anchors.fill: parent
        source: BundleImages.source(root.name)
        fillMode: Image.PreserveAspectFit
        cache: false
        smooth: true
        mipmap: true
    }
}
