import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import KIV.Kit
import KIV.Shell

// The settings page: the stored settings' switches and the language, the service's incident
// banner, and the facts of the helper and the application. Every change is written at once;
// the rows come from the presenter, always the same ones in the same order. The caller adds
// the side margins.
Item {
    id: root
    objectName: "settingsView"

    property QtObject appState: null
    property QtObject helper: null

    implicitWidth: page.implicitWidth
    implicitHeight: page.implicitHeight + 4 + 16

    SettingsPresenter {
        id: presenter
        appState: root.appState
        helper: root.helper
    }

    ColumnLayout {
        id: page
        x: 0
        y: 4
        width: root.width
        spacing: 14

        PageTitleBlock {
            title: presenter.title
            subtitle: presenter.subtitle
        }

        // The incident banner, only while there is one.
        CleanPanel {
            objectName: "incidentBanner"
            visible: presenter.hasIncidentBanner
            cornerRadius: 14
            padding: 14

            RowLayout {
                Layout.fillWidth: true
                spacing: 10

                SymbolImage {
                    name: presenter.bannerSymbol
                    pointSize: 16
                    color: Qt.rgba(1, 0.76, 0.36, 1)
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3

                    Text {
                        Layout.fillWidth: true
                        text: presenter.bannerTitle
                        textFormat: Text.PlainText
                        color: Color.kivText
                        font.pixelSize: 13
                        font.weight: KIVFont.black
                    }
                    Text {
                        objectName: "incidentBannerText"
                        Layout.fillWidth: true
                        text: presenter.incidentBannerText
                        textFormat: Text.PlainText
                        color: Color.kivSecondaryText
                        font.pixelSize: 12
                        font.weight: KIVFont.semibold
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                    }
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 12

            SettingsSection { settings: presenter; section: presenter.sections.launch }
            SettingsSection { settings: presenter; section: presenter.sections.security }
        }

        SettingsSection { settings: presenter; section: presenter.sections.interface }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 12

            SettingsSection { settings: presenter; section: presenter.sections.helper }
            SettingsSection { settings: presenter; section: presenter.sections.application }
        }
    }

    // A plain card with the section's title over its rows. A section always has the same
    // rows, so they are made once and only their values follow the presenter.
    component SettingsSection: CleanPanel {
        id: card

        required property SettingsPresenter settings
        required property var section

        objectName: "settingsSection_" + section.id
        cornerRadius: 14
        padding: 14

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 10

            Text {
                Layout.fillWidth: true
                text: card.section.title
                textFormat: Text.PlainText
                color: Color.kivText
                font.pixelSize: 15
                font.weight: KIVFont.black
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0

                Repeater {
                    model: card.section.rows.length

                    Loader {
                        required property int index
                        readonly property var row: card.section.rows[index]
                        Layout.fillWidth: true
                        sourceComponent: row.kind === "toggle" ? toggleRow
                                       : row.kind === "language" ? languageRow : infoRow
                    }
                }
            }

            Component {
                id: toggleRow
                SettingsToggleRow {
                    settings: card.settings
                    row: parent ? parent.row : null
                }
            }
            Component {
                id: languageRow
                SettingsLanguageRow {
                    settings: card.settings
                    row: parent ? parent.row : null
                }
            }
            Component {
                id: infoRow
                SettingsInfoRow {
                    row: parent ? parent.row : null
                }
            }
        }
    }

    // The symbol in the accent colour on a faint accent circle, 26 x 26.
    component SettingsGlyph: Rectangle {
        property string systemName

        implicitWidth: 26
        implicitHeight: 26
        Layout.preferredWidth: 26
        Layout.preferredHeight: 26
        radius: 13
        color: KitStyle.withOpacity(Color.kivCyan, 0.1)

        SymbolImage {
            anchors.centerIn: parent
            name: parent.systemName
            pointSize: 14
            color: Color.kivCyan
        }
    }

    // A setting with its switch. The switch shows the stored value and asks the presenter to
    // change it; it never keeps a value of its own, so a change the state object refuses
    // leaves it showing the stored value. Drawn at the row's opacity (0.62 while locked).
    component SettingsToggleRow: Item {
        id: toggle

        property SettingsPresenter settings: null
        property var row: null

        objectName: row ? "settingsRow_" + row.id : ""
        implicitHeight: toggleContent.implicitHeight + 18
        opacity: row ? row.opacity : 1

        RowLayout {
            id: toggleContent
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10

            SettingsGlyph {
                systemName: toggle.row ? toggle.row.symbol : ""
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                // Shrinks to 82 % of its size (whole pixels) before it is cut.
                Text {
                    objectName: "rowTitle"
                    Layout.fillWidth: true
                    text: toggle.row ? toggle.row.title : ""
                    textFormat: Text.PlainText
                    color: Color.kivText
                    font.pixelSize: 13
                    font.weight: KIVFont.black
                    maximumLineCount: 1
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 11
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "rowSubtitle"
                    Layout.fillWidth: true
                    text: toggle.row ? toggle.row.subtitle : ""
                    textFormat: Text.PlainText
                    color: Color.kivSecondaryText
                    font.pixelSize: 11
                    font.weight: KIVFont.semibold
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
            }
            SettingsSwitch {
                objectName: toggle.row ? "settingsSwitch_" + toggle.row.id : ""
                on: toggle.row ? toggle.row.isOn : false
                enabled: toggle.row ? !toggle.row.disabled : false
                onClicked: toggle.settings.setToggle(toggle.row.id, !on)
            }
        }
    }

    // The language with its two segments, 154 wide; picking one asks the state object.
    component SettingsLanguageRow: Item {
        id: language

        property SettingsPresenter settings: null
        property var row: null

        objectName: row ? "settingsRow_" + row.id : ""
        implicitHeight: languageContent.implicitHeight + 18

        RowLayout {
            id: languageContent
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10

            SettingsGlyph {
                systemName: language.row ? language.row.symbol : ""
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Text {
                    objectName: "rowTitle"
                    Layout.fillWidth: true
                    text: language.row ? language.row.title : ""
                    textFormat: Text.PlainText
                    color: Color.kivText
                    font.pixelSize: 13
                    font.weight: KIVFont.black
                }
                Text {
                    objectName: "rowSubtitle"
                    Layout.fillWidth: true
                    text: language.row ? language.row.subtitle : ""
                    textFormat: Text.PlainText
                    color: Color.kivSecondaryText
                    font.pixelSize: 11
                    font.weight: KIVFont.semibold
                }
            }
            // The platform's segmented control: a faint track with the chosen segment lit.
            Rectangle {
                objectName: "languagePicker"
                implicitWidth: 154
                implicitHeight: 24
                Layout.preferredWidth: 154
                radius: 6
                color: Qt.rgba(1, 1, 1, 0.08)
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.06)

                Row {
                    anchors.fill: parent
                    anchors.margins: 2

                    Repeater {
                        model: language.row ? language.row.segments.length : 0

                        T.AbstractButton {
                            id: segment
                            required property int index
                            readonly property var data: language.row.segments[index]
                            objectName: "languageSegment_" + data.code
                            width: parent.width / 2
                            height: parent.height
                            checked: data.selected
                            onClicked: language.settings.chooseLanguage(data.code)

                            background: Rectangle {
                                radius: 5
                                color: segment.checked ? Qt.rgba(1, 1, 1, 0.22) : "transparent"
                            }
                            contentItem: Text {
                                text: segment.data.title
                                textFormat: Text.PlainText
                                color: Color.kivText
                                font.pixelSize: 12
                                font.weight: KIVFont.medium
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                        }
                    }
                }
            }
        }
    }

    // A fact with its value on a badge of the row's tone.
    component SettingsInfoRow: Item {
        id: info

        property var row: null

        objectName: row ? "settingsRow_" + row.id : ""
        implicitHeight: infoContent.implicitHeight + 18

        RowLayout {
            id: infoContent
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10

            SettingsGlyph {
                systemName: info.row ? info.row.symbol : ""
            }
            Text {
                objectName: "rowTitle"
                Layout.fillWidth: true
                text: info.row ? info.row.title : ""
                textFormat: Text.PlainText
                color: Color.kivText
                font.pixelSize: 13
                font.weight: KIVFont.black
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            KIVStatusBadge {
                objectName: info.row ? "settingsValue_" + info.row.id : ""
                Layout.maximumWidth: 200
                text: info.row ? info.row.value : ""
                tone: info.row ? info.row.tone : "neutral"
            }
        }
    }

    // The platform's switch: a capsule track, lit in the accent colour while on, with a
    // white knob. It shows `on` and only reports clicks; it moves only for the user's own
    // flips, not when a row first shows its value.
    component SettingsSwitch: T.AbstractButton {
        id: control

        property bool on: false
        property bool animated: false

        implicitWidth: 38
        implicitHeight: 22
        checkable: false
        onPressed: animated = true

        background: Rectangle {
            objectName: "switchTrack"
            radius: height / 2
            color: control.on ? Color.kivCyan : Qt.rgba(1, 1, 1, 0.16)
            Behavior on color {
                enabled: control.animated
                ColorAnimation { duration: 120 }
            }
        }
        contentItem: Item {
            Rectangle {
                objectName: "switchKnob"
                width: 18
                height: 18
                radius: 9
                y: 2
                x: control.on ? parent.width - width - 2 : 2
                color: "white"
                Behavior on x {
                    enabled: control.animated
                    NumberAnimation { duration: 120; easing.type: Easing.OutCubic }
                }
            }
        }
        leftPadding: 0
        rightPadding: 0
        topPadding: 0
        bottomPadding: 0
    }
}
