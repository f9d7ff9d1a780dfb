#pragma once

#include "Support/Scheduler.h"

#include <QDBusConnection>
#include <QObject>

#include <cstdint>
#include <memory>

class QDBusPendingCallWatcher;

// The desktop's status area (the tray), where the application's status item shows, and
// whether there is one now. Main thread only.
class KIVStatusArea : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // A status area would show the item now.
    virtual bool available() const = 0;

signals:
    void availableChanged();
};

// The desktop's own, followed for the whole run: a panel started after the application (as
// one started at login usually is) is found when it comes.
//
// Two kinds count: a StatusNotifierWatcher on the session bus with a host registered (what
// Qt's tray icon talks to), announced on the bus; and, on X11, a system tray that owns its
// selection (the older protocol, which Qt's tray icon falls back to), looked for every few
// seconds while there is none. Qt decides once per process which of the two its tray icon
// uses, when the first one is made: so no tray icon may be made, nor the tray asked
// after through Qt, before this says there is a status area.
class KIVDesktopStatusArea : public KIVStatusArea {
    Q_OBJECT

public:
    KIVDesktopStatusArea(std::shared_ptr<KIVScheduler> scheduler, QObject* parent = nullptr);
    ~KIVDesktopStatusArea() override;

    bool available() const override;

    // How often the X11 tray is looked for while there is no status area.
    static constexpr std::chrono::seconds trayPoll{3};

private slots:
    void askForHost();

private:
    void hostAnswered(QDBusPendingCallWatcher* call, std::uint64_t question);
    void lookForTray();
    void update();
    bool xembedTrayPresent() const;

    QDBusConnection bus_;
    bool hostRegistered_ = false;
    bool trayPresent_ = false;
    bool available_ = false;
    // Only the answer to the latest question counts.
    std::uint64_t questions_ = 0;
    KIVTimer trayPoll_;
};
