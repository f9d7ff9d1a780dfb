#pragma once

#include "Shell/KIVStatusItemMenu.h"
#include "Support/Scheduler.h"

#include <QObject>
#include <QPointer>

#include <functional>

class KIVAppState;
class KIVHelperModel;
class KIVStatusArea;
class QAction;
class QMenu;
class QSystemTrayIcon;

// The application's item in the desktop's status area (the tray), with its menu kept in step
// with the helper model and the state object. One menu whose items change in place: a menu
// rebuilt while it is open would close under the user's pointer. Changes within one turn of
// the main loop are applied together, one turn later. The item is put into the status area
// once there is one, at creation or whenever one appears later; a click on it (the tray's
// activation, as this desktop's panels use it) shows the window, the menu opens on the
// context click. Main thread only.
class KIVStatusItemController : public QObject {
    Q_OBJECT

public:
    // What the menu's commands do; the application's delegate supplies them.
    struct Actions {
        std::function<void()> showWindow;
        std::function<void()> showSettings;
        std::function<void()> connectVPN;
        std::function<void()> disconnectVPN;
        std::function<void()> quit;
    };

    KIVStatusItemController(KIVHelperModel& helper, KIVAppState& appState, KIVStatusArea& statusArea,
                            Actions actions, QObject* parent = nullptr);
    ~KIVStatusItemController() override;

    // Applies the current values to the menu now.
    void refresh();
    // What the menu shows now.
    const KIVStatusItemMenu& shown() const { return shown_; }
    QMenu* menu() const { return menu_; }
    // Nothing until there is a status area.
    QSystemTrayIcon* item() const { return item_; }

signals:
    // After each application of the values to the menu.
    void refreshed();

private:
    void refreshSoon();
    void triggerVPN();
    void showItemWhenThereIsAnArea();

    QPointer<KIVHelperModel> helper_;
    QPointer<KIVAppState> appState_;
    QPointer<KIVStatusArea> statusArea_;
    Actions actions_;
    QSystemTrayIcon* item_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* stateLine_ = nullptr;
    QAction* detailLine_ = nullptr;
    QAction* serverLine_ = nullptr;
    QAction* showWindow_ = nullptr;
    QAction* vpn_ = nullptr;
    QAction* settings_ = nullptr;
    QAction* quit_ = nullptr;
    KIVStatusItemMenu shown_;
    // Gathers the changes of one turn into one refresh, on the state object's scheduler.
    KIVTimer refreshSoon_;
};
