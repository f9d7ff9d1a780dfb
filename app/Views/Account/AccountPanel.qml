import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Templates as T
import QtQuick.Layouts
import KIV.Kit
import KIV.Account

// The account section: who is signed in and whether the subscription gives VPN access, the
// current plan with renewal, refresh and cancellation, the last billing error and the most
// recent payments. Every text and condition comes from the presenter.
Item {
    id: root

    // The state object (KIVAppState).
    required property var appState
    // The window hands every page its helper model too; this page has no use for it.
    property var helper: null

    Layout.fillWidth: true
    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight + 4 + 16

    AccountPresenter {
        id: presenter
        objectName: "accountPresenter"
        appState: root.appState
    }
    // Each time the screen is shown its billing data is refreshed, for as long as it is shown.
    Component.onCompleted: if (visible) presenter.screenShown()
    onVisibleChanged: {
        if (visible)
            presenter.screenShown();
        else
            presenter.screenHidden();
    }

    ColumnLayout {
        id: column
        x: 0
        y: 4
        width: root.width
        spacing: 14

        PageTitleBlock {
            objectName: "accountTitleBlock"
            title: "Аккаунт"
            subtitle: presenter.accountTitle
            trailing: KIVStatusBadge {
                objectName: "accessBadge"
                text: presenter.accessBadgeText
                tone: presenter.accessBadgeTone
            }
        }

        CleanPanel {
            objectName: "summaryPanel"
            cornerRadius: 14
            padding: 14

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 14

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12

                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        spacing: 5

                        // Shrinks to 74 % of its size (whole pixels) before it is cut.
                        Text {
                            objectName: "accessTitle"
                            Layout.fillWidth: true
                            text: presenter.accessTitle
                            textFormat: Text.PlainText
                            font.pixelSize: 22
                            font.weight: KIVFont.black
                            color: Color.kivText
                            maximumLineCount: 1
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 17
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "accessSubtitle"
                            Layout.fillWidth: true
                            visible: presenter.accessSubtitle !== null
                            text: presenter.accessSubtitle !== null ? presenter.accessSubtitle : ""
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            font.weight: KIVFont.semibold
                            color: Color.kivSecondaryText
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                    }
                    SymbolImage {
                        objectName: "summaryIcon"
                        Layout.alignment: Qt.AlignTop
                        name: presenter.summaryIconName
                        color: presenter.summaryIconColor
                        pointSize: 22
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: Qt.rgba(1, 1, 1, 0.08)
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10

                    AccountFact {
                        objectName: "planFact"
                        label: "Тариф"
                        value: presenter.planName
                    }
                    AccountFact {
                        objectName: "statusFact"
                        label: "Статус"
                        value: presenter.accessBadgeText
                    }
                }
            }
        }

        KIVGlassButtonStyle {
            objectName: "signInButton"
            Layout.fillWidth: true
            visible: !presenter.signedIn
            text: "Войти через сайт"
            prominent: true
            onClicked: presenter.signIn()
        }

        CleanPanel {
            objectName: "subscriptionPanel"
            visible: presenter.signedIn
            cornerRadius: 14
            padding: 14

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 12

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10

                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignBaseline
                        spacing: 4
                        baselineOffset: subscriptionHeading.y + subscriptionHeading.baselineOffset

                        Text {
                            id: subscriptionHeading
                            Layout.fillWidth: true
                            text: "Подписка"
                            textFormat: Text.PlainText
                            font.pixelSize: 16
                            font.weight: KIVFont.black
                            color: Color.kivText
                        }
                        Text {
                            objectName: "subscriptionSubtitle"
                            Layout.fillWidth: true
                            text: presenter.subscriptionSubtitle
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            font.weight: KIVFont.semibold
                            color: Color.kivSecondaryText
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                    }
                    KIVStatusBadge {
                        objectName: "planBadge"
                        Layout.alignment: Qt.AlignBaseline
                        text: presenter.planName
                        tone: "good"
                    }
                }

                RowLayout {
                    objectName: "billingActions"
                    Layout.fillWidth: true
                    spacing: 8
                    enabled: !presenter.isBillingBusy

                    KIVGlassButtonStyle {
                        objectName: "renewButton"
                        Layout.fillWidth: true
                        visible: presenter.canRenew
                        enabled: presenter.renewEnabled
                        text: "Продлить"
                        symbol: "arrow.clockwise"
                        prominent: true
                        onClicked: presenter.renew()
                    }
                    KIVGlassButtonStyle {
                        id: refreshButton
                        objectName: "refreshBillingButton"
                        text: "Обновить"
                        display: T.AbstractButton.IconOnly
                        prominent: false
                        hoverEnabled: true
                        contentItem: Item {
                            implicitWidth: 34
                            implicitHeight: 13
                            SymbolImage {
                                anchors.centerIn: parent
                                name: "arrow.clockwise"
                                pointSize: 13
                                color: refreshButton.labelColor
                            }
                        }
                        onClicked: presenter.refresh()

                        KIVToolTip {
                            visible: refreshButton.hovered
                            text: "Обновить подписку"
                        }
                    }
                }

                KIVGlassButtonStyle {
                    objectName: "cancelRenewalButton"
                    Layout.fillWidth: true
                    visible: presenter.canCancelSubscription
                    enabled: !presenter.isBillingBusy
                    text: "Отменить автопродление"
                    font.pixelSize: 12
                    font.weight: KIVFont.bold
                    prominent: false
                    onClicked: presenter.cancelSubscription()
                }

                TextEdit {
                    objectName: "billingError"
                    Layout.fillWidth: true
                    visible: presenter.billingErrorText !== null
                    text: presenter.billingErrorText !== null ? presenter.billingErrorText : ""
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: 12
                    font.weight: KIVFont.bold
                    color: Qt.rgba(1.0, 0.42, 0.42, 1)
                }
            }
        }

        CleanPanel {
            objectName: "paymentsPanel"
            visible: presenter.signedIn
            cornerRadius: 14
            padding: 14

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 10

                RowLayout {
                    Layout.fillWidth: true

                    Text {
                        Layout.alignment: Qt.AlignBaseline
                        text: "Оплаты"
                        textFormat: Text.PlainText
                        font.pixelSize: 16
                        font.weight: KIVFont.black
                        color: Color.kivText
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    // The small control size.
                    Controls.BusyIndicator {
                        objectName: "billingProgress"
                        visible: presenter.isBillingBusy
                        running: visible
                        implicitWidth: 16
                        implicitHeight: 16
                        padding: 0
                    }
                }

                EmptyPaymentHistory {
                    objectName: "emptyPayments"
                    visible: !presenter.hasPayments
                }
                ColumnLayout {
                    objectName: "paymentRows"
                    Layout.fillWidth: true
                    visible: presenter.hasPayments
                    spacing: 6

                    Repeater {
                        model: presenter.payments
                        delegate: PaymentHistoryRow {
                            objectName: "paymentRow_" + paymentId
                            onReceiptRequested: presenter.payments.openReceipt(paymentId)
                        }
                    }
                }
            }
        }
    }
}
