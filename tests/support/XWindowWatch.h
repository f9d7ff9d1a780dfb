#pragma once

// A test's own connection to an X server, to treat a program's window as a window manager
// would: ask it to close, see whether it is on screen, and hear the program ask for it to be
// minimised (a request made to the window manager, which the root window carries). It can
// also stand for a system tray (the X11 protocol): own the tray selection and hear a program
// ask to dock its item.

#include <QByteArray>
#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace kivtest {

class XWindowWatch {
public:
    explicit XWindowWatch(const QString& display) : connection_(xcb_connect(display.toLatin1().constData(), nullptr)) {
        if (xcb_connection_has_error(connection_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        // Requests to the window manager reach whoever listens to the root.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
    }
    ~XWindowWatch() { xcb_disconnect(connection_); }
    XWindowWatch(const XWindowWatch&) = delete;
    XWindowWatch& operator=(const XWindowWatch&) = delete;

    bool connected() const { return !xcb_connection_has_error(connection_); }

    // The window manager's close request (WM_DELETE_WINDOW), as a window's close button sends.
    void requestClose(xcb_window_t window) {
        xcb_client_message_event_t event = clientMessage(window, atom("WM_PROTOCOLS"));
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
    }

    // Mapped and every ancestor mapped: on screen.
    bool viewable(xcb_window_t window) {
        xcb_get_window_attributes_reply_t* reply =
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
        if (!reply) return false;
        const bool onScreen = reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return onScreen;
    }

    // Whether the program has asked, since the last look, for the window to be minimised
    // (WM_CHANGE_STATE to the iconic state). Reads what has arrived; never waits.
    bool minimiseRequested(xcb_window_t window) {
        const xcb_atom_t changeState = atom("WM_CHANGE_STATE");
        constexpr uint32_t iconic = 3;
        return clientMessageArrived([&](const xcb_client_message_event_t& message) {
            return message.window == window && message.type == changeState && message.data.data32[0] == iconic;
        });
    }

    // Becomes the display's system tray: owns "_NET_SYSTEM_TRAY_S0" and says so (MANAGER).
    bool becomeTray() {
        tray_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, tray_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S0");
        xcb_set_selection_owner(connection_, tray_, selection, XCB_CURRENT_TIME);
        xcb_client_message_event_t event = clientMessage(root_, atom("MANAGER"));
        event.data.data32[0] = XCB_CURRENT_TIME;
        event.data.data32[1] = selection;
        event.data.data32[2] = tray_;
        xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&event));
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection), nullptr);
        const bool owned = owner && owner->owner == tray_;
        std::free(owner);
        return owned;
    }

    // Whether a program has asked this tray, since the last look, to dock an item
    // (SYSTEM_TRAY_REQUEST_DOCK). Reads what has arrived; never waits.
    bool dockRequested() {
        const xcb_atom_t opcode = atom("_NET_SYSTEM_TRAY_OPCODE");
        constexpr uint32_t requestDock = 0;
        return clientMessageArrived([&](const xcb_client_message_event_t& message) {
            return message.window == tray_ && message.type == opcode && message.data.data32[1] == requestDock;
        });
    }

private:
    // A client message of 32-bit data about `window`, its data still zero.
    static xcb_client_message_event_t clientMessage(xcb_window_t window, xcb_atom_t type) {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = type;
        return event;
    }

    // Whether a client message that `matches` has arrived since the last look; takes every
    // event that has arrived.
    template <typename Matches>
    bool clientMessageArrived(const Matches& matches) {
        bool arrived = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE)
                arrived = arrived || matches(*reinterpret_cast<const xcb_client_message_event_t*>(event));
            std::free(event);
        }
        return arrived;
    }

    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_NONE;
    xcb_window_t tray_ = XCB_NONE;
};

}  // namespace kivtest
