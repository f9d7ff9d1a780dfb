import QtQuick
import QtQuick.Controls as C
import QtQuick.Layouts
import QtQuick.Templates as T
import KIV.Kit
import KIV.Shell

// The main window's content: the signed-in sidebar and page, the signed-out sign-in screen
// or the signed-out settings page, as the presenter chooses; the toolbar's two items; and
// the section requests, which the presenter receives. It fills the window and is clipped to
// it.
//
// The window gives it the state object (`appState`) and the helper model (`helper`); every
// page is made with both (see PageSlot). The pages of the sections are components or the
// addresses of their QML files (read when first shown), so a test can give its own.
Item {
    id: root
    objectName: "contentView"

    required property QtObject appState
    required property QtObject helper

    property var homePage: null
    property var accountPage: null
    property var supportPage: null
    property var signInPage: null
    property var settingsPage: Qt.resolvedUrl("KIVSettingsView.qml")

    // The selected section's text value ("home", "account", "support", "settings").
    readonly property alias selection: presenter.selection

    // The toolbar's height (see Toolbar).
    readonly property real toolbarHeight: 52

    clip: true

    ContentPresenter {
        id: presenter
        appState: root.appState
        helper: root.helper
    }

    function pageOf(section) {
        switch (section) {
        case "home": return root.homePage;
        case "account": return root.accountPage;
        case "support": return root.supportPage;
        case "settings": return root.settingsPage;
        }
        return null;
    }

    // The window's ground, beneath the sidebar's translucent backdrop. A window that clears
    // to the ground colour itself (the application's) needs no second coat with every frame.
    Rectangle {
        anchors.fill: parent
        color: Color.kivBackground
        visible: !(root.Window.window && Qt.colorEqual(root.Window.window.color, Color.kivBackground))
    }

    Loader {
        objectName: "signedInLayout"
        anchors.fill: parent
        active: presenter.layout === "signedIn"
        sourceComponent: signedInLayout
    }
    Loader {
        objectName: "signInLayout"
        anchors.fill: parent
        active: presenter.layout === "signIn"
        sourceComponent: signInLayout
    }
    Loader {
        objectName: "signedOutSettingsLayout"
        anchors.fill: parent
        active: presenter.layout === "signedOutSettings"
        sourceComponent: signedOutSettingsLayout
    }

    // The sidebar and, beside it, the page of the selected section. The platform's split view
    // divider is drawn as a one-point dark line.
    Component {
        id: signedInLayout

        C.SplitView {
            objectName: "splitView"
            orientation: Qt.Horizontal

            handle: Rectangle {
                implicitWidth: 1
                implicitHeight: 1
                color: Qt.rgba(0, 0, 0, 0.5)
            }

            KIVSidebar {
                objectName: "sidebar"
                C.SplitView.minimumWidth: 260
                C.SplitView.preferredWidth: 315
                C.SplitView.maximumWidth: 460
                appState: root.appState
                helper: root.helper
                selection: presenter.selection
                onSectionSelected: (section) => presenter.select(section)
            }

            Item {
                id: detail
                objectName: "detailColumn"
                C.SplitView.fillWidth: true
                clip: true

                KIVBackground {
                    anchors.fill: parent
                }

                // The support page scrolls its own transcript: no scroll view and no header.
                Item {
                    anchors.fill: parent
                    anchors.topMargin: root.toolbarHeight
                    visible: presenter.showsSupportFrame

                    PageSlot {
                        objectName: "supportSlot"
                        x: (parent.width - width) / 2
                        y: 18
                        width: Math.max(0, Math.min(430, parent.width - 56))
                        height: Math.max(0, parent.height - 36)
                        fillHeight: true
                        appState: root.appState
                        helper: root.helper
                        page: presenter.showsSupportFrame ? root.supportPage : null
                    }
                }

                PageScroll {
                    objectName: "pageScroll"
                    anchors.fill: parent
                    anchors.topMargin: root.toolbarHeight
                    visible: !presenter.showsSupportFrame
                    maximumContentWidth: 430

                    Loader {
                        objectName: "headerSlot"
                        Layout.fillWidth: true
                        active: presenter.showsHeader
                        visible: active
                        sourceComponent: HeaderView {
                            appState: root.appState
                        }
                    }
                    PageSlot {
                        objectName: "pageSlot"
                        Layout.fillWidth: true
                        appState: root.appState
                        helper: root.helper
                        page: presenter.showsSupportFrame ? null : root.pageOf(presenter.selection)
                    }
                }

                Toolbar {
                    contentPresenter: presenter
                    anchors.top: parent.top
                    anchors.left: parent.left
                    anchors.right: parent.right
                }
            }
        }
    }

    // The sign-in screen, centred in the window over the backdrop.
    Component {
        id: signInLayout

        Item {
            KIVBackground {
                anchors.fill: parent
            }
            PageSlot {
                objectName: "signInSlot"
                width: Math.max(0, Math.min(430, parent.width - 52))
                height: implicitHeight
                anchors.centerIn: parent
                appState: root.appState
                helper: root.helper
                page: root.signInPage
            }
            Toolbar {
                contentPresenter: presenter
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
            }
        }
    }

    // Before signing in: "Назад" and the whole settings page.
    Component {
        id: signedOutSettingsLayout

        Item {
            KIVBackground {
                anchors.fill: parent
            }
            PageScroll {
                objectName: "pageScroll"
                anchors.fill: parent
                anchors.topMargin: root.toolbarHeight

                RowLayout {
                    Layout.fillWidth: true

                    KIVGlassButtonStyle {
                        objectName: "backButton"
                        prominent: false
                        symbol: presenter.backButton.symbol
                        text: presenter.backButton.title
                        onClicked: presenter.pressBack()
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                }
                PageSlot {
                    objectName: "pageSlot"
                    Layout.fillWidth: true
                    Layout.maximumWidth: 430
                    Layout.alignment: Qt.AlignHCenter
                    appState: root.appState
                    helper: root.helper
                    page: root.settingsPage
                }
            }
            Toolbar {
                contentPresenter: presenter
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
            }
        }
    }

    // A vertical scroll view holding one centred column (spacing 18), padded 28 on every
    // side, its content at the top; `maximumContentWidth` limits the column.
    component PageScroll: C.ScrollView {
        id: scroll

        default property alias columnData: column.data
        property real maximumContentWidth: Infinity

        contentWidth: availableWidth
        contentHeight: column.implicitHeight + 56
        C.ScrollBar.horizontal.policy: C.ScrollBar.AlwaysOff
        C.ScrollBar.vertical.policy: C.ScrollBar.AsNeeded

        Item {
            width: scroll.availableWidth
            implicitHeight: column.implicitHeight + 56

            ColumnLayout {
                id: column
                x: (parent.width - width) / 2
                y: 28
                width: Math.max(0, Math.min(scroll.maximumContentWidth, parent.width - 56))
                spacing: 18
            }
        }
    }

    // The toolbar's items at its trailing end. This platform's window has no toolbar that QML
    // can fill, so the items are drawn as a row across the top of the content, over the
    // backdrop, as tall as the platform's unified title bar and toolbar.
    component Toolbar: Item {
        id: toolbar

        required property ContentPresenter contentPresenter

        objectName: "toolbar"
        height: 52

        Row {
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4

            Repeater {
                model: toolbar.contentPresenter.toolbarItems.length

                ToolbarButton {
                    required property int index
                    readonly property var item: toolbar.contentPresenter.toolbarItems[index]
                    objectName: "toolbar_" + item.id
                    symbol: item.symbol
                    text: item.title
                    onClicked: toolbar.contentPresenter.triggerToolbarItem(item.id)
                }
            }
        }
    }

    // A toolbar item: its symbol on a borderless button that lights up under the pointer; its
    // title is the tooltip, as the platform's toolbar shows labelled items by their icon.
    component ToolbarButton: T.Button {
        id: button

        property string symbol

        implicitWidth: 32
        implicitHeight: 28
        hoverEnabled: true
        Accessible.name: text

        contentItem: Item {
            SymbolImage {
                anchors.centerIn: parent
                name: button.symbol
                pointSize: 15
                color: KitStyle.withOpacity(Color.kivText, button.down ? 0.72 : 0.92)
            }
        }
        background: Rectangle {
            radius: 6
            color: Qt.rgba(1, 1, 1, button.down ? 0.14 : (button.hovered ? 0.08 : 0))
        }

        KIVToolTip {
            visible: button.hovered
            text: button.text
            delay: 600
        }
    }
}
