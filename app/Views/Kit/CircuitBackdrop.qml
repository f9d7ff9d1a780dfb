import QtQuick
import KIV.Kit

// A small round accent glow, centred in the space its user gives it; its radii are fixed.
// It takes no input. A GradientFill: a mesh drawn with every frame at the cost of a flat
// colour.
GradientFill {
    id: root

    enabled: false
    layers: [
        {
            radial: [root.width / 2, root.height / 2, 18, 178],
            stops: [[0, KitStyle.withOpacity(Color.kivCyan, 0.12)], [1, KitStyle.withOpacity(Color.kivCyan, 0)]]
        }
    ]
}
