import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import KIV.Kit
import KIV.SignIn

// What the window shows while nobody is signed in: the logo and name, a card that sends the
// user to the browser to sign in or register, and, while the browser sign-in runs, a waiting
// view with a cancel button. The last sign-in error shows under the card's buttons.
//
// Give it the state object (`appState`).
Item {
    id: root

    required property QtObject appState
    // The window hands every page its helper model too; this page has no use for it.
    property var helper: null

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    SignInPresenter {
        id: presenter
        appState: root.appState
    }

    // The spring of the card's face changes, as the presenter gives it.
    component FaceAnimation: NumberAnimation {
        duration: presenter.faceDuration
        easing.type: Easing.BezierSpline
        easing.bezierCurve: presenter.faceEasing
    }

    // Return presses the sign-in button while it is shown and enabled.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: root.visible && signInButton.visible && signInButton.enabled
        onActivated: signInButton.clicked()
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 18

        Item {
            Layout.fillHeight: true
            Layout.minimumHeight: 24
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 10

            BundleImage {
                objectName: "signInLogo"
                name: "kiv-logo-header"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 86
                Layout.preferredHeight: 86
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 10

                Text {
                    objectName: "signInBrand"
                    text: qsTr("KIV")
                    textFormat: Text.PlainText
                    color: Color.kivText
                    font.pixelSize: 36
                    font.weight: KIVFont.black
                }
                // Rounded corners are circular here; Qt Quick has no continuous corner curve.
                Rectangle {
                    objectName: "signInTag"
                    implicitWidth: tag.implicitWidth + 28
                    implicitHeight: tag.implicitHeight + 12
                    radius: height / 2
                    color: KitStyle.withOpacity(Color.kivCyan, 0.12)
                    border.width: 1
                    border.color: KitStyle.withOpacity(Color.kivCyan, 0.46)

                    Text {
                        id: tag
                        anchors.centerIn: parent
                        text: "Team"
                        textFormat: Text.PlainText
                        color: Color.kivCyan
                        font.pixelSize: 14
                        font.weight: KIVFont.black
                    }
                }
            }
        }

        GlassPanel {
            objectName: "signInCard"
            cornerRadius: 22
            interactive: false
            tint: KitStyle.withOpacity(Color.kivCyan, 0.1)

            // The card's items 15 apart. The faces' items change together with the spring:
            // the leaving ones fade out (the waiting view also shrinks to 0.98), the coming
            // ones fade in, and the heights they take follow.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4

                    Text {
                        objectName: "signInTitle"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: presenter.title
                        textFormat: Text.PlainText
                        color: Color.kivText
                        font.pixelSize: 25
                        font.weight: KIVFont.black
                        wrapMode: Text.Wrap
                    }
                    Text {
                        objectName: "signInSubtitle"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: presenter.subtitle
                        textFormat: Text.PlainText
                        color: Color.kivSecondaryText
                        font.pixelSize: 13
                        font.weight: KIVFont.bold
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                }

                // The sign-in button or the waiting view, in the height of the one shown.
                Item {
                    id: faceArea
                    objectName: "faceArea"
                    Layout.fillWidth: true
                    Layout.topMargin: 15
                    Layout.preferredHeight: presenter.waiting ? waitingView.implicitHeight : signInButton.height
                    clip: true
                    Behavior on Layout.preferredHeight { FaceAnimation {} }

                    // The label frame is 52 high inside the style's padding of 8 and 8.
                    KIVGlassButtonStyle {
                        id: signInButton
                        objectName: "signInButton"
                        width: parent.width
                        height: 68
                        visible: !presenter.waiting || opacity > 0
                        opacity: presenter.waiting ? 0 : 1
                        Behavior on opacity { FaceAnimation {} }
                        prominent: true
                        text: qsTr("Войти через сайт")
                        font.pixelSize: 16
                        enabled: presenter.buttonsEnabled && !presenter.waiting
                        onClicked: presenter.signIn()
                    }

                    ColumnLayout {
                        id: waitingView
                        objectName: "waitingView"
                        width: parent.width
                        visible: presenter.waiting || opacity > 0
                        opacity: presenter.waiting ? 1 : 0
                        scale: presenter.waiting ? 1 : 0.98
                        Behavior on opacity { FaceAnimation {} }
                        Behavior on scale { FaceAnimation {} }
                        spacing: 12

                        // Rounded corners are circular here; Qt Quick has no continuous corner curve.
                        Rectangle {
                            objectName: "waitingBox"
                            Layout.fillWidth: true
                            Layout.preferredHeight: 50
                            radius: 16
                            color: Qt.rgba(0, 0, 0, 0.18)
                            border.width: 1
                            border.color: KitStyle.withOpacity(Color.kivCyan, 0.24)

                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 14
                                anchors.rightMargin: 14
                                spacing: 12

                                // The platform's small spinner, in its own grey.
                                Basic.BusyIndicator {
                                    objectName: "waitingSpinner"
                                    Layout.preferredWidth: 16
                                    Layout.preferredHeight: 16
                                    padding: 0
                                    running: waitingView.visible
                                    palette.dark: Color.kivSecondaryText
                                }
                                Text {
                                    objectName: "waitingText"
                                    text: qsTr("Ждем подтверждение в браузере")
                                    textFormat: Text.PlainText
                                    color: Color.kivText
                                    font.pixelSize: 14
                                    font.weight: KIVFont.black
                                }
                                Item {
                                    Layout.fillWidth: true
                                }
                            }
                        }
                        // The label frame is 36 high inside the style's padding of 8 and 8.
                        KIVGlassButtonStyle {
                            objectName: "cancelSignInButton"
                            Layout.fillWidth: true
                            Layout.preferredHeight: 52
                            prominent: false
                            text: qsTr("Отменить")
                            enabled: presenter.buttonsEnabled && presenter.waiting
                            onClicked: presenter.cancel()
                        }
                    }
                }

                // The register row with the spacing above it, closing to nothing while waiting.
                Item {
                    objectName: "registerArea"
                    Layout.fillWidth: true
                    Layout.preferredHeight: presenter.waiting ? 0 : registerRow.implicitHeight + 15
                    clip: true
                    Behavior on Layout.preferredHeight { FaceAnimation {} }

                    RowLayout {
                        id: registerRow
                        objectName: "registerRow"
                        y: 15
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: !presenter.waiting || opacity > 0
                        opacity: presenter.waiting ? 0 : 1
                        Behavior on opacity { FaceAnimation {} }
                        spacing: 6

                        Text {
                            text: qsTr("Нет аккаунта?")
                            textFormat: Text.PlainText
                            color: Color.kivSecondaryText
                            font.pixelSize: 12
                            font.weight: KIVFont.bold
                        }
                        // A plain button: only its text. The platform dims a disabled one.
                        T.AbstractButton {
                            id: registerButton
                            objectName: "registerButton"
                            text: qsTr("Зарегистрироваться")
                            enabled: presenter.buttonsEnabled && !presenter.waiting
                            opacity: enabled ? 1 : 0.5
                            padding: 0
                            implicitWidth: registerLabel.implicitWidth
                            implicitHeight: registerLabel.implicitHeight
                            contentItem: Text {
                                id: registerLabel
                                text: registerButton.text
                                textFormat: Text.PlainText
                                color: Color.kivCyanLight
                                font.pixelSize: 12
                                font.weight: KIVFont.black
                            }
                            onClicked: presenter.registerAccount()
                        }
                    }
                }

                // The error as it came, selectable so it can be copied.
                TextEdit {
                    objectName: "signInError"
                    visible: presenter.hasError
                    Layout.fillWidth: true
                    Layout.topMargin: 15
                    text: presenter.errorText
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    horizontalAlignment: TextEdit.AlignLeft
                    color: Qt.rgba(1.0, 0.42, 0.42, 1)
                    selectionColor: KitStyle.withOpacity(Color.kivCyan, 0.4)
                    font.pixelSize: 12
                    font.weight: KIVFont.bold
                }
            }
        }

        Item {
            Layout.fillHeight: true
            Layout.minimumHeight: 24
        }
    }
}
