import QtQuick
import QtQuick.Shapes
import KIV.Kit

// A small round accent glow, centred in the space its user gives it; its radii are fixed.
// It takes no input.
Shape {
    id: root

    enabled: false

    ShapePath {
        strokeWidth: -1
        strokeColor: "transparent"
        startX: 0
        startY: 0
        PathLine { x: root.width; y: 0 }
        PathLine { x: root.width; y: root.height }
        PathLine { x: 0; y: root.height }
        PathLine { x: 0; y: 0 }
        fillGradient: RadialGradient {
            centerX: root.width / 2
            centerY: root.height / 2
            centerRadius: 178
            focalX: root.width / 2
            focalY: root.height / 2
            focalRadius: 18
            GradientStop { position: 0; color: KitStyle.withOpacity(Color.kivCyan, 0.12) }
            GradientStop { position: 1; color: KitStyle.withOpacity(Color.kivCyan, 0) }
        }
    }
}
