import QtQuick
import QtQuick.Layouts
import KIV.Kit

// The kit's components on the window backdrop, over a flat patch of the ground colour so
// that the cards' and badges' fills can be read exactly, and a sheet.
Item {
    id: root
    width: 700
    height: 660

    property int behindClicks: 0

    KIVBackground {
        objectName: "background"
        anchors.fill: parent
    }
    MouseArea {
        objectName: "behind"
        anchors.fill: parent
        onClicked: root.behindClicks++
    }
    CircuitBackdrop {
        objectName: "circuit"
        x: 440
        y: 420
        width: 240
        height: 220
    }

    Rectangle {
        objectName: "flatGround"
        x: 20
        y: 20
        width: 300
        height: 520
        color: Color.kivBackground

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 10
            spacing: 8

            PageTitleBlock {
                objectName: "titleBlock"
                title: "Настройки"
                subtitle: "Запуск, VPN, безопасность и системный helper."
                trailing: KIVStatusBadge { text: "Активен"; tone: "good" }
            }
            GlassPanel {
                objectName: "glassPanel"
                Item { implicitWidth: 40; implicitHeight: 30 }
            }
            GlassPanel {
                objectName: "tintedPanel"
                tint: KitStyle.withOpacity(Color.kivCyan, 0.1)
                interactive: true
                Item { implicitWidth: 40; implicitHeight: 30 }
            }
            CleanPanel {
                objectName: "cleanPanel"
                Item { implicitWidth: 40; implicitHeight: 30 }
            }
            RowLayout {
                spacing: 6
                KIVStatusBadge { objectName: "badge_good"; text: "Оплачено"; tone: "good" }
                KIVStatusBadge { objectName: "badge_warning"; text: "Ошибка"; tone: "warning" }
                KIVStatusBadge { objectName: "badge_neutral"; text: "Статус"; tone: "neutral" }
                KIVStatusBadge { objectName: "badge_danger"; text: "Нет"; tone: "danger" }
            }
            RowLayout {
                spacing: 10
                PanelIcon { objectName: "panelIcon"; systemName: "mappin.and.ellipse"; size: 42; iconSize: 21 }
                SymbolImage { objectName: "shieldSymbol"; name: "checkmark.shield.fill"; pointSize: 48; color: Color.kivCyan }
                BundleImage { objectName: "picture"; name: "kit-probe-picture"; Layout.preferredWidth: 30; Layout.preferredHeight: 30 }
                BundleImage { objectName: "missingPicture"; name: "no-such-picture"; Layout.preferredWidth: 30; Layout.preferredHeight: 30 }
            }
            Item { Layout.fillHeight: true }
        }
    }

    KIVGlassButtonStyle {
        objectName: "openSheet"
        x: 360
        y: 20
        prominent: true
        text: "Серверы"
        onClicked: sheet.open()
    }

    KIVSheetScaffold {
        id: sheet
        objectName: "sheet"
        title: "Серверы"
        subtitle: "Ближайший стабильный узел для текущей сессии."

        Text {
            objectName: "sheetBody"
            text: "Автовыбор"
            color: Color.kivText
        }
    }
}
