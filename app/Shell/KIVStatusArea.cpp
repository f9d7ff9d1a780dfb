/*
 * Decides whether the desktop has a status area from two sources, each kept in its own flag. The
 * first is a StatusNotifierWatcher with a registered host, asked over the session bus and asked
 * again whenever the watcher changes owner or hosts come and go. The second is an X11 system tray
 * selection that has an owner, checked directly. update combines the two flags, emits
 * availableChanged only when the combined value changes, and polls on X11 while neither source is
 * found. Bus answers are numbered, so a late reply to an older question is dropped.
 */
#include "Shell/KIVStatusArea.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kWatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

}  // namespace

KIVDesktopStatusArea::KIVDesktopStatusArea(std::shared_ptr<KIVScheduler> scheduler, QObject* parent)
    : KIVStatusArea(parent), bus_(QDBusConnection::sessionBus()), trayPoll_(std::move(scheduler), this, [this] {
          // Each time the poll timer fires, the X11 tray is checked again.
          lookForTray();
      }) {
    // Without a session bus only the X11 check remains, and hostRegistered_ stays false.
    if (bus_.isConnected()) {
        // The watcher coming, going or changing hands, and hosts registering with it.
        auto* watcher = new QDBusServiceWatcher(kWatcherService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &KIVDesktopStatusArea::askForHost);
        for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
            // String-based connect, so askForHost has to stay a slot for SLOT() to find it.
            bus_.connect(kWatcherService, kWatcherPath, kWatcherInterface, QLatin1String(signal), this,
                         SLOT(askForHost()));
        }
        // The answer comes later; until then available_ stays false.
        askForHost();
    }
    // Checked once at start even without a bus. On other platforms it gives false, and update
    // starts no poll there.
    lookForTray();
}

KIVDesktopStatusArea::~KIVDesktopStatusArea() = default;

bool KIVDesktopStatusArea::available() const { return available_; }

void KIVDesktopStatusArea::askForHost() {
    QDBusMessage question = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                           QStringLiteral("org.freedesktop.DBus.Properties"),
                                                           QStringLiteral("Get"));
    question << kWatcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    // For example, two owner changes in quick succession ask questions 1 and 2; if the answer to 1
    // arrives after 2 was asked, it is dropped in hostAnswered.
    const std::uint64_t number = ++questions_;
    // Parented to this, so a call still pending is deleted along with the object.
    auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(question), this);
    connect(call, &QDBusPendingCallWatcher::finished, this,
            [this, number](QDBusPendingCallWatcher* finished) { hostAnswered(finished, number); });
}

void KIVDesktopStatusArea::hostAnswered(QDBusPendingCallWatcher* call, std::uint64_t question) {
    // Deleted in every case, including a stale answer that is dropped next.
    call->deleteLater();
    if (question != questions_) return;
    // No watcher on the bus answers with an error: no host.
    const QDBusPendingReply<QDBusVariant> reply = *call;
    // An error reply is invalid and counts as no host.
    hostRegistered_ = reply.isValid() && reply.value().variant().toBool();
    update();
}

void KIVDesktopStatusArea::lookForTray() {
    trayPresent_ = xembedTrayPresent();
    update();
}

void KIVDesktopStatusArea::update() {
    const bool now = hostRegistered_ || trayPresent_;
    // Only X11 has a tray to look for again; the bus announces its changes.
    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    // Started only when it is not already running, so repeated updates do not push the next check
    // back.
    if (!now && x11 && !trayPoll_.isActive()) trayPoll_.start(trayPoll);
    // If the area goes away again later, the next update with no source restarts the poll on X11.
    if (now) trayPoll_.stop();
    // No signal when the combined value is unchanged.
    if (now == available_) return;
    available_ = now;
    emit availableChanged();
}

bool KIVDesktopStatusArea::xembedTrayPresent() const {
#if QT_CONFIG(xcb)
    // Any platform other than X11 gives null here, so the answer is false.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11) return false;
    xcb_connection_t* connection = x11->connection();
    // The tray of the display's screen owns the selection "_NET_SYSTEM_TRAY_S<screen>".
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype dot = display.lastIndexOf('.');
    // DISPLAY ":0.1" has its dot after the colon, giving screen 1; ":0" has no dot, giving screen
    // 0.
    const int screen = dot > display.lastIndexOf(':') ? std::atoi(display.constData() + dot + 1) : 0;
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, name.size(), name.constData()), nullptr);
    if (!atom) return false;
    const xcb_atom_t selection = atom->atom;
    // Replies from xcb are allocated with malloc and are released with free.
    std::free(atom);
    if (selection == XCB_ATOM_NONE) return false;  // never named: nobody owns it
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (!owner) return false;
    const bool owned = owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
#else
    return false;
#endif
}
