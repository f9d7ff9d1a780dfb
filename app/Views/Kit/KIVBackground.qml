import QtQuick
import KIV.Kit

// The dark, softly lit ground of the window and of every sheet. It fills the space it is
// given; its glows grow and shrink with that space. Nothing of it takes input.
//
// Gradients fade to the same colour at opacity 0, as the platform's fade to clear looks. The
// four layers are one GradientFill: drawn from a mesh that changes only with the size, not a
// gradient shader run over the whole window with every frame.
Item {
    id: root

    readonly property real topTrailingGlowRadius: KitStyle.topTrailingGlowRadius(width, height)
    readonly property real bottomLeadingGlowRadius: KitStyle.bottomLeadingGlowRadius(width, height)

    GradientFill {
        objectName: "backgroundFill"
        anchors.fill: parent
        enabled: false
        layers: [
            {
                linear: [0, 0, root.width, root.height],
                stops: [[0, Color.kivBackground], [0.5, Qt.rgba(0.012, 0.071, 0.082, 1)], [1, Color.kivBackground]]
            },
            {
                radial: [root.width, 0, 24, root.topTrailingGlowRadius],
                stops: [[0, KitStyle.withOpacity(Color.kivCyan, 0.18)], [0.5, KitStyle.withOpacity(Color.kivCyan, 0.04)],
                        [1, KitStyle.withOpacity(Color.kivCyan, 0)]]
            },
            {
                radial: [0, root.height, 18, root.bottomLeadingGlowRadius],
                stops: [[0, KitStyle.withOpacity(Color.kivCyanLight, 0.1)], [1, KitStyle.withOpacity(Color.kivCyanLight, 0)]]
            },
            {
                linear: [0, 0, root.width, root.height],
                // The fade to clear between the two ends keeps the hue of the side it leaves.
                stops: [[0, KitStyle.withOpacity(Color.kivCyan, 0.06)], [0.5, KitStyle.withOpacity(Color.kivCyan, 0)],
                        [0.5, KitStyle.withOpacity(Color.kivBackground, 0)], [1, KitStyle.withOpacity(Color.kivBackground, 0.28)]]
            }
        ]
    }
}
