import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Qt5Compat.GraphicalEffects
import KIV.Kit
import KIV.Home

// The large round connect control over its layered backdrop: a softly pulsing glow disc, a
// breathing halo ring, a faint outer ring and, while the tunnel changes state, an orbiting
// arc. Its title says what a press will do, its subtitle what the tunnel is doing; a spinner
// shows while an operation runs. It is never disabled: each press says `activated`.
//
// Shadows are glows of the shape (the software renderer draws no shader effects).
Item {
    id: root

    // The tunnel's state ("connected", "connecting", "disconnecting", "disconnected").
    property string tunnelState: "disconnected"
    property bool busy: false
    signal activated()

    // Turned on when the control first appears; nothing turns them off.
    property bool pulse: false
    property bool orbit: false
    // 0 while the disc and halo are at their `pulse` false values, 1 at their `pulse` true
    // values; it swings between the two for as long as the control is shown.
    property real swing: 0

    implicitWidth: 286
    implicitHeight: 292

    PowerHeroPresenter {
        id: look
        state: root.tunnelState
        busy: root.busy
    }

    function between(atRest, swung) {
        return atRest + (swung - atRest) * root.swing;
    }

    Component.onCompleted: {
        pulse = true;
        orbit = true;
    }

    // Ease in and out over the state's swing time, there and back, forever. A new state
    // brings its own time.
    SequentialAnimation {
        id: swinging
        running: root.pulse
        loops: Animation.Infinite
        NumberAnimation { target: root; property: "swing"; to: 1; duration: look.swingMs; easing.type: Easing.InOutQuad }
        NumberAnimation { target: root; property: "swing"; to: 0; duration: look.swingMs; easing.type: Easing.InOutQuad }
    }
    Connections {
        target: look
        function onSwingMsChanged() { if (swinging.running) swinging.restart(); }
        function onOrbitTurnMsChanged() { if (circling.running) circling.restart(); }
    }

    CircuitBackdrop {
        objectName: "powerBackdrop"
        anchors.centerIn: parent
        width: parent.width
        height: 286
        opacity: 0.52
    }

    // The glow disc and its shadow.
    Item {
        objectName: "powerDisc"
        anchors.centerIn: parent
        width: 222
        height: 222
        scale: root.between(look.pulseScaleAtRest, look.pulseScaleSwung)

        RectangularGlow {
            anchors.fill: parent
            glowRadius: look.discShadowRadius
            spread: 0
            cornerRadius: width / 2 + glowRadius
            color: KitStyle.withOpacity(look.accent, look.discShadowOpacity)
        }
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: KitStyle.withOpacity(look.accent, look.discFillOpacity)
        }
    }

    // The halo ring: a 1-wide outline of a 228 circle (outlines are centred on the circle).
    Rectangle {
        objectName: "powerHalo"
        anchors.centerIn: parent
        width: 229
        height: 229
        radius: width / 2
        color: "transparent"
        border.width: 1
        border.color: KitStyle.withOpacity(look.accent, 0.34)
        scale: root.between(look.haloScaleAtRest, look.haloScaleSwung)
        opacity: root.between(look.haloOpacityAtRest, look.haloOpacitySwung)
    }

    // The outer ring: 6 wide around a 242 circle; it never changes.
    Rectangle {
        objectName: "powerOuterRing"
        anchors.centerIn: parent
        width: 248
        height: 248
        radius: width / 2
        color: "transparent"
        border.width: 6
        border.color: KitStyle.withOpacity(Color.kivCyanLight, 0.08)
    }

    // The orbit arc: a 214 circle from 8 % to 92 % of its length, 7 wide with round caps,
    // coloured by an angular gradient that turns clockwise from the right.
    Canvas {
        id: arc
        objectName: "powerOrbit"
        anchors.centerIn: parent
        width: 222
        height: 222
        opacity: look.orbitArcOpacity
        property color accent: look.accent
        onAccentChanged: requestPaint()

        Behavior on opacity {
            NumberAnimation { duration: 240; easing.type: Easing.InOutQuad }
        }
        RotationAnimation on rotation {
            id: circling
            // An arc faded out turns unseen: stopping it spares a frame every refresh.
            running: root.orbit && arc.opacity > 0
            from: 0
            to: 360
            duration: look.orbitTurnMs
            loops: Animation.Infinite
        }

        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            const c = width / 2;
            // Canvas gradients turn the other way round: the stops run backwards.
            const gradient = ctx.createConicalGradient(c, c, 0);
            gradient.addColorStop(0, KitStyle.withOpacity(arc.accent, 0.18));
            gradient.addColorStop(1 / 3, KitStyle.withOpacity(Color.kivCyanLight, 0.82));
            gradient.addColorStop(2 / 3, KitStyle.withOpacity(arc.accent, 0.96));
            gradient.addColorStop(1, KitStyle.withOpacity(arc.accent, 0.18));
            ctx.strokeStyle = gradient;
            ctx.lineWidth = 7;
            ctx.lineCap = "round";
            ctx.beginPath();
            ctx.arc(c, c, 107, 0.08 * 2 * Math.PI, 0.92 * 2 * Math.PI, false);
            ctx.stroke();
        }
    }

    T.AbstractButton {
        id: button
        objectName: "powerButton"
        anchors.centerIn: parent
        width: 204
        height: 204
        padding: 0
        scale: look.buttonScale
        onClicked: root.activated()

        Accessible.role: Accessible.Button
        Accessible.name: look.accessibilityLabel

        // The platform's spring is taken as an ease-out of its response time.
        Behavior on scale {
            NumberAnimation { duration: look.springResponseMs; easing.type: Easing.OutCubic }
        }

        background: Item {
            RectangularGlow {
                anchors.fill: parent
                glowRadius: look.buttonShadowRadius
                spread: 0
                cornerRadius: width / 2 + glowRadius
                color: KitStyle.withOpacity(look.accent, look.buttonShadowOpacity)
            }
            Rectangle {
                objectName: "powerFace"
                anchors.fill: parent
                radius: width / 2
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(0.01, 0.13, 0.16, 0.96) }
                    GradientStop { position: 1; color: Qt.rgba(0, 0.05, 0.06, 0.98) }
                }
            }
            // The ring is centred on the face's edge.
            Rectangle {
                objectName: "powerRing"
                anchors.centerIn: parent
                width: parent.width + look.ringWidth
                height: parent.height + look.ringWidth
                radius: width / 2
                color: "transparent"
                border.width: look.ringWidth
                border.color: look.ringColor
            }
        }

        // A new state or busy flag brings a new label, which scales up from 0.92 and fades in.
        contentItem: Item {
            ColumnLayout {
                id: label
                objectName: "powerLabel"
                anchors.centerIn: parent
                width: parent.width - 36
                spacing: 8

                // The label first shown stays as it is; each later one enters.
                property string identity: look.labelIdentity
                property string shownIdentity: ""
                onIdentityChanged: {
                    if (shownIdentity !== "" && shownIdentity !== identity) entering.restart();
                    shownIdentity = identity;
                }
                Component.onCompleted: shownIdentity = identity

                ParallelAnimation {
                    id: entering
                    NumberAnimation { target: label; property: "opacity"; from: 0; to: 1; duration: look.springResponseMs; easing.type: Easing.OutCubic }
                    NumberAnimation { target: label; property: "scale"; from: 0.92; to: 1; duration: look.springResponseMs; easing.type: Easing.OutCubic }
                }

                Basic.BusyIndicator {
                    objectName: "powerSpinner"
                    visible: look.showsSpinner
                    running: visible
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                    padding: 0
                    palette.dark: look.accent
                }
                // Shrinks to 74 % of its size (whole pixels) before it is cut.
                Text {
                    objectName: "powerTitle"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: look.title
                    textFormat: Text.PlainText
                    color: Color.kivText
                    font.pixelSize: 22
                    font.weight: KIVFont.black
                    maximumLineCount: 1
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 17
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "powerSubtitle"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: look.subtitle
                    textFormat: Text.PlainText
                    color: Color.kivSubtext
                    font.pixelSize: 15
                    font.weight: KIVFont.bold
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
