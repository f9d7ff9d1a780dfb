/*
 * Keeps one tray menu whose lines are rewritten in place from the helper model and the state
 * object. Their change signals only ask for a refresh; a zero-delay timer gathers these requests,
 * and refresh builds a KIVStatusItemMenu from the current values and copies its titles and flags
 * onto fixed actions. The tray icon is made only once the status area reports it is available, and
 * is kept from then on. Menu commands go to the supplied Actions; the VPN line connects or
 * disconnects according to what the menu last showed.
 */
#include "Shell/KIVStatusItemController.h"

#include "Services/HelperLink/KIVHelperModel.h"
#include "Shell/KIVStatusArea.h"
#include "Stores/KIVAppState.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

KIVStatusItemController::KIVStatusItemController(KIVHelperModel& helper, KIVAppState& appState,
                                                 KIVStatusArea& statusArea, Actions actions, QObject* parent)
    : QObject(parent),
      helper_(&helper),
      appState_(&appState),
      statusArea_(&statusArea),
      actions_(std::move(actions)),
      refreshSoon_(appState.environment().scheduler, this, [this] { refresh(); }) {
    // Made without a parent; the destructor deletes it after the item.
    menu_ = new QMenu();
    const auto inactive = [this] {
        // Text-only lines: they are disabled so that choosing them does nothing.
        QAction* line = menu_->addAction(QString());
        line->setEnabled(false);
        return line;
    };
    stateLine_ = inactive();
    detailLine_ = inactive();
    serverLine_ = inactive();
    menu_->addSeparator();
    showWindow_ = menu_->addAction(QStringLiteral("Показать KIV"));
    vpn_ = menu_->addAction(QStringLiteral("Подключить VPN"));
    settings_ = menu_->addAction(QStringLiteral("Настройки"));
    menu_->addSeparator();
    quit_ = menu_->addAction(QStringLiteral("Выйти из KIV"));

    // Copies each function when connecting and does nothing for an empty one.
    const auto call = [](const std::function<void()>& action) {
        return [action] {
            if (action) action();
        };
    };
    connect(showWindow_, &QAction::triggered, this, call(actions_.showWindow));
    connect(settings_, &QAction::triggered, this, call(actions_.showSettings));
    connect(quit_, &QAction::triggered, this, call(actions_.quit));
    connect(vpn_, &QAction::triggered, this, &KIVStatusItemController::triggerVPN);

    // Fills the menu before the icon can show it.
    refresh();
    connect(&statusArea, &KIVStatusArea::availableChanged, this, &KIVStatusItemController::showItemWhenThereIsAnArea);
    // Covers a status area already present at creation; the connection above covers one that comes
    // later.
    showItemWhenThereIsAnArea();

    for (auto signal : {&KIVHelperModel::statusChanged, &KIVHelperModel::isBusyChanged}) {
        // These signals only schedule a refresh, never run one directly.
        connect(&helper, signal, this, &KIVStatusItemController::refreshSoon);
    }
    for (auto signal : {&KIVAppState::statusMessageChanged, &KIVAppState::locationsChanged,
                        &KIVAppState::storedSelectedLocationIdChanged}) {
        connect(&appState, signal, this, &KIVStatusItemController::refreshSoon);
    }
}

KIVStatusItemController::~KIVStatusItemController() {
    // The item goes first, because it still holds the menu as its context menu.
    delete item_;
    item_ = nullptr;
    delete menu_;
}

void KIVStatusItemController::showItemWhenThereIsAnArea() {
    // Once shown, the item stays: Qt's item registers again with a panel that restarts.
    if (item_ || !statusArea_ || !statusArea_->available()) return;
    item_ = new QSystemTrayIcon(this);
    item_->setIcon(QIcon(QStringLiteral(":/images/kiv-status-shield.svg")));
    item_->setToolTip(QStringLiteral("KIV"));
    item_->setContextMenu(menu_);
    connect(item_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a click or a double click shows the window; the context and middle clicks do not.
        if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) && actions_.showWindow) {
            actions_.showWindow();
        }
    });
    item_->show();
}

void KIVStatusItemController::refreshSoon() {
    // For example, if status and busy state both change in one turn, the first signal starts the 0
    // ms timer and the second finds it active, so one refresh follows.
    if (!refreshSoon_.isActive()) refreshSoon_.start(std::chrono::milliseconds(0));
}

void KIVStatusItemController::refresh() {
    // Once either object is destroyed, the menu keeps its last text.
    if (!helper_ || !appState_) return;
    KIVStatusItemMenu::Inputs in;
    in.status = helper_->status();
    in.helperBusy = helper_->isBusy();
    in.statusMessage = appState_->statusMessage();
    in.locations = appState_->locations();
    in.storedSelectedLocationId = appState_->storedSelectedLocationId();
    // Kept after being applied to the menu, because triggerVPN decides from it.
    shown_ = KIVStatusItemMenu::build(in);

    stateLine_->setText(shown_.stateTitle);
    detailLine_->setText(shown_.detailTitle.value_or(QString()));
    // A line with no value is hidden rather than shown empty.
    detailLine_->setVisible(shown_.detailTitle.has_value());
    serverLine_->setText(shown_.locationTitle.value_or(QString()));
    serverLine_->setVisible(shown_.locationTitle.has_value());
    vpn_->setText(shown_.vpnTitle);
    vpn_->setEnabled(shown_.vpnEnabled);
    emit refreshed();
}

void KIVStatusItemController::triggerVPN() {
    // The path follows what the item said when it was chosen.
    const auto& action = shown_.vpnDisconnects ? actions_.disconnectVPN : actions_.connectVPN;
    // An action left empty by the delegate makes the VPN line do nothing.
    if (action) action();
}
