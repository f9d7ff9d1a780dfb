import QtQuick
import QtQuick.Layouts
import KIV.Kit
import KIV.Shell

// The home page's header: the logo, the product's title and the access badge, at the
// leading edge.
RowLayout {
    id: root
    objectName: "headerView"

    property QtObject appState: null

    spacing: 12

    HeaderPresenter {
        id: presenter
        appState: root.appState
    }

    BundleImage {
        objectName: "headerLogo"
        name: presenter.logoName
        Layout.preferredWidth: 54
        Layout.preferredHeight: 54
        Layout.minimumWidth: 54
        Layout.maximumWidth: 54
        Layout.minimumHeight: 54
        Layout.maximumHeight: 54
    }
    RowLayout {
        spacing: 10

        Text {
            objectName: "headerTitle"
            text: presenter.title
            textFormat: Text.PlainText
            color: Color.kivText
            font.pixelSize: 30
            font.weight: KIVFont.black
        }
        KIVStatusBadge {
            objectName: "headerBadge"
            text: presenter.badgeText
            tone: presenter.badgeTone
        }
    }
    Item {
        Layout.fillWidth: true
    }
}
