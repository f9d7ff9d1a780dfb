import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import KIV.Kit
import KIV.Home

// The large round connect control over its layered backdrop: a softly pulsing glow disc, a
// breathing halo ring, a faint outer ring and, while the tunnel changes state, an orbiting
// arc. Its title says what a press will do, its subtitle what the tunnel is doing; a spinner
// shows while an operation runs. It is never disabled: each press says `activated`.
//
// Shadows are glows of the shape (the software renderer draws none). The backdrop and the
// glows are meshes of vertex colours that change only with the state, and the breathing moves
// the disc and the halo on the environment's clock while the control can be seen.
Item {
    id: root

    // The tunnel's state ("connected", "connecting", "disconnecting", "disconnected").
    property string tunnelState: "disconnected"
    property bool busy: false
    // The state object, whose environment's clock drives the breathing.
    property QtObject appState: null
    signal activated()

    // 0 while the disc and halo are at their `pulse` false values, 1 at their `pulse` true
    // values; it swings between the two while the control can be seen.
    readonly property real swing: breathing.swing
    // Whether the control can be seen: nothing of it moves otherwise.
    readonly property bool shown: onScreen.shown

    implicitWidth: 286
    implicitHeight: 292

    PowerHeroPresenter {
        id: look
        state: root.tunnelState
        busy: root.busy
    }

    OnScreen {
        id: onScreen
        anchors.fill: parent
    }

    PowerHeroBreathing {
        id: breathing
        objectName: "powerBreathing"
        appState: root.appState
        swingMs: look.swingMs
        steps: look.breathingSteps
        running: onScreen.shown
    }

    function between(atRest, swung) {
        return atRest + (swung - atRest) * root.swing;
    }

    CircuitBackdrop {
        objectName: "powerBackdrop"
        anchors.centerIn: parent
        width: parent.width
        height: 286
        opacity: 0.52
    }

    // The glow disc and its shadow; the breathing scales both.
    Item {
        objectName: "powerDisc"
        anchors.centerIn: parent
        width: 222
        height: 222
        scale: root.between(look.pulseScaleAtRest, look.pulseScaleSwung)

        SoftGlow {
            anchors.fill: parent
            glowRadius: look.discShadowRadius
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
            objectName: "powerOrbitTurn"
            // An arc faded out turns unseen: stopping it spares the frames. Out of sight it
            // waits where it is and turns on from there.
            running: arc.opacity > 0
            paused: running && !root.shown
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
    Connections {
        target: look
        function onOrbitTurnMsChanged() { if (circling.running) circling.restart(); }
    }

    // The label of the state and busy flag: its spinner, title and subtitle.
    component PowerLabel: ColumnLayout {
        id: column

        property string title
        property string subtitle
        property bool showsSpinner: false
        property color accent
        property string namePrefix: ""

        spacing: 8

        Basic.BusyIndicator {
            objectName: column.namePrefix + "powerSpinner"
            visible: column.showsSpinner
            running: visible && root.shown
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            padding: 0
            palette.dark: column.accent
        }
        // Shrinks to 74 % of its size (whole pixels) before it is cut.
        Text {
            objectName: column.namePrefix + "powerTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: column.title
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
            objectName: column.namePrefix + "powerSubtitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: column.subtitle
            textFormat: Text.PlainText
            color: Color.kivSubtext
            font.pixelSize: 15
            font.weight: KIVFont.bold
            wrapMode: Text.Wrap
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

        Behavior on scale {
            SpringAnimation { spring: look.springStrength; damping: look.springDamping; epsilon: 0.002 }
        }

        background: Item {
            SoftGlow {
                anchors.fill: parent
                glowRadius: look.buttonShadowRadius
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

        // A new state or busy flag brings a new label: the old one shrinks to 0.92 and fades
        // out while the new one grows from 0.92 and fades in, both on the state's spring.
        contentItem: Item {
            PowerLabel {
                id: leaving
                objectName: "powerLabelLeaving"
                namePrefix: "leaving-"
                anchors.centerIn: parent
                width: parent.width - 36
                visible: opacity > 0
                opacity: 0
                title: look.leavingTitle
                subtitle: look.leavingSubtitle
                showsSpinner: look.leavingShowsSpinner
                accent: look.leavingAccent
            }
            PowerLabel {
                id: label
                objectName: "powerLabel"
                anchors.centerIn: parent
                width: parent.width - 36
                title: look.title
                subtitle: look.subtitle
                showsSpinner: look.showsSpinner
                accent: look.accent
            }

            // The label first shown stays as it is; each later one enters.
            property bool settled: false
            Component.onCompleted: settled = true
            Connections {
                target: look
                function onLabelReplaced() { if (button.contentItem.settled) replacing.restart(); }
            }

            ParallelAnimation {
                id: replacing
                SpringAnimation { target: label; property: "opacity"; from: 0; to: 1; spring: look.springStrength; damping: look.springDamping; epsilon: 0.002 }
                SpringAnimation { target: label; property: "scale"; from: 0.92; to: 1; spring: look.springStrength; damping: look.springDamping; epsilon: 0.002 }
                SpringAnimation { target: leaving; property: "opacity"; from: 1; to: 0; spring: look.springStrength; damping: look.springDamping; epsilon: 0.002 }
                SpringAnimation { target: leaving; property: "scale"; from: 1; to: 0.92; spring: look.springStrength; damping: look.springDamping; epsilon: 0.002 }
            }
        }
    }
}
