import QtQuick
import QtQuick.Shapes
import KIV.Kit

// The dark, softly lit ground of the window and of every sheet. It fills the space it is
// given; its glows grow and shrink with that space. Nothing of it takes input.
//
// Gradients fade to the same colour at opacity 0, as the platform's fade to clear looks.
Item {
    id: root

    readonly property real topTrailingGlowRadius: KitStyle.topTrailingGlowRadius(width, height)
    readonly property real bottomLeadingGlowRadius: KitStyle.bottomLeadingGlowRadius(width, height)

    component Layer: Shape {
        id: layer
        property alias fill: layerPath.fillGradient
        anchors.fill: parent
        enabled: false

        ShapePath {
            id: layerPath
            strokeWidth: -1
            strokeColor: "transparent"
            startX: 0
            startY: 0
            PathLine { x: layer.width; y: 0 }
            PathLine { x: layer.width; y: layer.height }
            PathLine { x: 0; y: layer.height }
            PathLine { x: 0; y: 0 }
        }
    }

    Layer {
        fill: LinearGradient {
            x1: 0
            y1: 0
            x2: root.width
            y2: root.height
            GradientStop { position: 0; color: Color.kivBackground }
            GradientStop { position: 0.5; color: Qt.rgba(0.012, 0.071, 0.082, 1) }
            GradientStop { position: 1; color: Color.kivBackground }
        }
    }
    Layer {
        fill: RadialGradient {
            centerX: root.width
            centerY: 0
            centerRadius: root.topTrailingGlowRadius
            focalX: root.width
            focalY: 0
            focalRadius: 24
            GradientStop { position: 0; color: KitStyle.withOpacity(Color.kivCyan, 0.18) }
            GradientStop { position: 0.5; color: KitStyle.withOpacity(Color.kivCyan, 0.04) }
            GradientStop { position: 1; color: KitStyle.withOpacity(Color.kivCyan, 0) }
        }
    }
    Layer {
        fill: RadialGradient {
            centerX: 0
            centerY: root.height
            centerRadius: root.bottomLeadingGlowRadius
            focalX: 0
            focalY: root.height
            focalRadius: 18
            GradientStop { position: 0; color: KitStyle.withOpacity(Color.kivCyanLight, 0.1) }
            GradientStop { position: 1; color: KitStyle.withOpacity(Color.kivCyanLight, 0) }
        }
    }
    Layer {
        fill: LinearGradient {
            x1: 0
            y1: 0
            x2: root.width
            y2: root.height
            GradientStop { position: 0; color: KitStyle.withOpacity(Color.kivCyan, 0.06) }
            // The fade to clear between the two ends keeps the hue of the side it leaves.
            GradientStop { position: 0.5; color: KitStyle.withOpacity(Color.kivCyan, 0) }
            GradientStop { position: 0.5; color: KitStyle.withOpacity(Color.kivBackground, 0) }
            GradientStop { position: 1; color: KitStyle.withOpacity(Color.kivBackground, 0.28) }
        }
    }
}
