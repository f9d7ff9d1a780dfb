import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import KIV.Kit
import KIV.Home

// The sheet in which the user picks where the VPN connects: automatic choice or one of the
// service's locations. It opens itself when made, refreshes the server data each time it
// opens, and closes itself after every pick without waiting for what the pick started.
//
// Give it the state object (`appState`) and the helper model (`helper`).
KIVSheetScaffold {
    id: sheet

    required property QtObject appState
    required property QtObject helper
    readonly property ServerPickerPresenter presenter: ServerPickerPresenter {
        appState: sheet.appState
        helper: sheet.helper
    }

    objectName: "serverPicker"
    title: "Серверы"
    subtitle: "Ближайший стабильный узел для текущей сессии."

    Component.onCompleted: open()
    onOpened: presenter.refresh()

    // Only the rows on screen exist: a list of any length opens and scrolls at once.
    ListView {
        id: list
        objectName: "serverList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        spacing: 10
        boundsBehavior: Flickable.StopAtBounds
        model: sheet.presenter.locationRows
        // The scroll bar shows whenever the list is longer than the sheet, beside the rows
        // rather than over their marks. Rows made narrower for it can only grow taller, so the
        // list stays longer; found again after the rows have taken their width, since it
        // changes their heights and so the length it was found from.
        property bool scrolls: false
        readonly property real rowWidth: width - (scrolls ? bar.width + 4 : 0)
        function findScrolls() {
            scrolls = contentHeight > height;
        }
        onContentHeightChanged: Qt.callLater(findScrolls)
        onHeightChanged: Qt.callLater(findScrolls)
        Basic.ScrollBar.vertical: Basic.ScrollBar {
            id: bar
            policy: list.scrolls ? Basic.ScrollBar.AlwaysOn : Basic.ScrollBar.AlwaysOff
        }

        // The automatic row comes first, with the rows' spacing below it.
        header: Item {
            width: list.rowWidth
            height: automatic.implicitHeight + list.spacing

            ServerPickerRow {
                id: automatic
                objectName: "automaticRow"
                width: parent.width
                systemName: sheet.presenter.automaticRow.systemName
                title: sheet.presenter.automaticRow.title
                subtitle: sheet.presenter.automaticRow.subtitle
                trailing: sheet.presenter.automaticRow.trailing
                selected: sheet.presenter.automaticRow.selected
                onClicked: {
                    sheet.presenter.chooseAutomatic();
                    sheet.dismiss();
                }
            }
        }
        delegate: ServerPickerRow {
            required property string locationId
            required systemName
            required title
            required subtitle
            required trailing
            required selected
            objectName: "locationRow_" + locationId
            width: list.rowWidth
            onClicked: {
                // The pick may rebuild these rows at once (this one included), so the sheet
                // and the id are taken before it.
                const panel = sheet;
                const id = locationId;
                panel.presenter.pick(id);
                panel.dismiss();
            }
        }
        // Stands in for an empty list.
        footer: ServerPickerEmptyRow {
            objectName: "emptyRow"
            visible: sheet.presenter.showsEmptyRow
            width: list.rowWidth
            height: visible ? implicitHeight : 0
            row: sheet.presenter.emptyRow
        }
    }
}
