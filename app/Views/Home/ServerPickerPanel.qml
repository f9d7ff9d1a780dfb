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

    Basic.ScrollView {
        id: scroller
        objectName: "serverList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        contentWidth: availableWidth
        // The scroll bar shows whenever the list is longer than the sheet, beside the rows
        // rather than over their marks.
        readonly property bool scrolls: contentHeight > availableHeight
        Basic.ScrollBar.vertical.policy: scrolls ? Basic.ScrollBar.AlwaysOn : Basic.ScrollBar.AlwaysOff

        ColumnLayout {
            width: scroller.availableWidth - (scroller.scrolls ? scroller.Basic.ScrollBar.vertical.width + 4 : 0)
            spacing: 10

            ServerPickerRow {
                objectName: "automaticRow"
                Layout.fillWidth: true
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
            Repeater {
                model: sheet.presenter.locationRows
                delegate: ServerPickerRow {
                    required property var modelData
                    objectName: "locationRow_" + modelData.id
                    Layout.fillWidth: true
                    systemName: modelData.systemName
                    title: modelData.title
                    subtitle: modelData.subtitle
                    trailing: modelData.trailing
                    selected: modelData.selected
                    onClicked: {
                        // The pick rebuilds these rows at once (this one included), so the
                        // sheet and the id are taken before it.
                        const panel = sheet;
                        const id = modelData.id;
                        panel.presenter.pick(id);
                        panel.dismiss();
                    }
                }
            }
            ServerPickerEmptyRow {
                objectName: "emptyRow"
                visible: sheet.presenter.showsEmptyRow
                Layout.fillWidth: true
                row: sheet.presenter.emptyRow
            }
        }
    }
}
