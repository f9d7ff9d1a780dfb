#pragma once
// A look at the X server's windows without starting a process per look: which top-level
// window bears a title, and what it shows. The benchmark polls it every few milliseconds for
// a window's first frame, which a screenshot program started per look cannot resolve.
#include <QByteArray>
#include <QImage>
#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace e2e {

class XWindowProbe {
public:
    explicit XWindowProbe(const QString& display) {
        int screenNumber = 0;
        connection_ = xcb_connect(display.toLocal8Bit().constData(), &screenNumber);
        if (xcb_connection_has_error(connection_)) return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
        if (screens.rem) root_ = screens.data->root;
    }
    ~XWindowProbe() {
        if (connection_) xcb_disconnect(connection_);
    }
    XWindowProbe(const XWindowProbe&) = delete;
    XWindowProbe& operator=(const XWindowProbe&) = delete;

    bool isValid() const { return connection_ && !xcb_connection_has_error(connection_) && root_ != XCB_NONE; }

    // A top-level window on the screen (mapped and viewable) whose title is `title`; 0 when
    // there is none.
    xcb_window_t find(const QByteArray& title) const {
        if (!isValid()) return XCB_NONE;
        const Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
        if (!tree) return XCB_NONE;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            const Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
                connection_, xcb_get_window_attributes(connection_, children[i]), nullptr));
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
            if (text(children[i], XCB_ATOM_WM_NAME) == title || text(children[i], netWmName()) == title)
                return children[i];
        }
        return XCB_NONE;
    }

    QSize size(xcb_window_t window) const {
        const Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
        return geometry ? QSize(geometry->width, geometry->height) : QSize();
    }

    // What a rectangle of the window shows now; a null image when the server gives none.
    QImage grab(xcb_window_t window, QRect area) const {
        if (!isValid() || area.isEmpty()) return {};
        const Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, area.x(), area.y(), area.width(),
                          area.height(), ~0u),
            nullptr));
        // Depth 24 comes as 32 bits a pixel, the byte order QImage's RGB32 has here.
        if (!image || image->depth != 24 ||
            xcb_get_image_data_length(image.get()) < area.width() * area.height() * 4)
            return {};
        return QImage(xcb_get_image_data(image.get()), area.width(), area.height(), area.width() * 4,
                      QImage::Format_RGB32)
            .copy();
    }

    QImage grab(xcb_window_t window) const { return grab(window, QRect(QPoint(0, 0), size(window))); }

    // The share of the window that the program has drawn: pixels that are no longer the black
    // an X window shows before its first frame, read on `rows` lines across it.
    double drawnShare(xcb_window_t window, int rows = 16) const {
        const QSize whole = size(window);
        if (whole.isEmpty()) return 0;
        qint64 drawn = 0, seen = 0;
        for (int row = 0; row < rows; ++row) {
            const int y = int((row + 0.5) * whole.height() / rows);
            const QImage line = grab(window, QRect(0, y, whole.width(), 1));
            if (line.isNull()) return 0;
            const auto* pixel = reinterpret_cast<const quint32*>(line.constScanLine(0));
            for (int x = 0; x < line.width(); ++x) drawn += (pixel[x] & 0xffffffu) != 0;
            seen += line.width();
        }
        return seen ? double(drawn) / double(seen) : 0.0;
    }

private:
    QByteArray text(xcb_window_t window, xcb_atom_t property) const {
        if (property == XCB_NONE) return {};
        const Reply<xcb_get_property_reply_t> value(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr));
        if (!value) return {};
        return QByteArray(static_cast<const char*>(xcb_get_property_value(value.get())),
                          xcb_get_property_value_length(value.get()));
    }

    xcb_atom_t netWmName() const {
        if (netWmName_ == XCB_NONE) {
            const char name[] = "_NET_WM_NAME";
            const Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
                connection_, xcb_intern_atom(connection_, 1, sizeof name - 1, name), nullptr));
            if (atom) netWmName_ = atom->atom;
        }
        return netWmName_;
    }

    template <typename T>
    struct FreeReply {
        void operator()(T* reply) const { std::free(reply); }
    };
    template <typename T>
    using Reply = std::unique_ptr<T, FreeReply<T>>;

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    mutable xcb_atom_t netWmName_ = XCB_NONE;
};

} // namespace e2e
