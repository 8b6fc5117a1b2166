/*
 * Finds another program's top-level window by title and brings it to the front, speaking to the X
 * server directly through xcb. Both entry points open their own short-lived connection, which a
 * guard object closes on each return path, so no state is kept between calls. The search hands
 * back a plain window id, 0 for none, and the activation takes such an id. The window may vanish
 * between the two calls, so activation first asks the server about it.
 */
#include "platform/ui/DesktopWindows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/text/Text.h"

namespace ui {

namespace {

// One connection per call: callable from any thread, apart from the toolkit's own.
struct Display {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    Display() {
        int screen = 0;
        c = xcb_connect(nullptr, &screen);
        if (xcb_connection_has_error(c)) return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        // xcb_connect reports the screen number from the display name: with ":0.1" it is 1, so the
        // loop steps once. If the screens run out first, root stays 0 and Ok() is false.
        for (; it.rem && screen > 0; --screen) xcb_screen_next(&it);
        if (it.rem) root = it.data->root;
    }
    ~Display() {
        // xcb_connect returns an object even when connecting fails, and that one must be released
        // too.
        if (c) xcb_disconnect(c);
    }
    bool Ok() const { return c && !xcb_connection_has_error(c) && root; }
    xcb_atom_t Atom(const char* name) {
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return atom;
    }
    bool Property(xcb_window_t w, xcb_atom_t name, xcb_atom_t type, std::string& out) {
        // The length counts 4-byte units, so at most 4096 bytes are read.
        auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, type, 0, 1024), nullptr);
        // A missing property comes back with type 0, which fails this test and lets the caller try
        // another name.
        const bool got = r && r->type == type && r->format == 8;
        if (got)
            out.assign(static_cast<const char*>(xcb_get_property_value(r)),
                       size_t(xcb_get_property_value_length(r)));
        std::free(r);
        return got;
    }
    std::vector<xcb_window_t> Children(xcb_window_t w) {
        std::vector<xcb_window_t> out;
        if (auto* r = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr)) {
            const xcb_window_t* kids = xcb_query_tree_children(r);
            out.assign(kids, kids + xcb_query_tree_children_length(r));
            std::free(r);
        }
        return out;
    }
};

}  // namespace

uint32_t FindDesktopWindow(const std::wstring& title) {
    Display d;
    if (!d.Ok()) return 0;
    const std::string want = plat::WideToUtf8(title);
    const xcb_atom_t netName = d.Atom("_NET_WM_NAME"), utf8 = d.Atom("UTF8_STRING");
    auto titled = [&](xcb_window_t w) {
        std::string name;
        // A window that has _NET_WM_NAME is judged by it alone; WM_NAME counts only where the
        // first is absent.
        if (d.Property(w, netName, utf8, name)) return name == want;
        return d.Property(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, name) && name == want;
    };
    for (xcb_window_t top : d.Children(d.root)) {
        if (titled(top)) return top;
        // A reparenting window manager puts the program's window inside its frame.
        for (xcb_window_t inner : d.Children(top))
            if (titled(inner)) return inner;
    }
    return 0;
}

bool ActivateDesktopWindow(uint32_t window) {
    Display d;
    if (!d.Ok() || !window) return false;
    xcb_window_t target = window;
    // Raised as the root's child it belongs to, the window manager's frame where there is one.
    if (auto* r = xcb_query_tree_reply(d.c, xcb_query_tree(d.c, window), nullptr)) {
        const xcb_window_t parent = r->parent;
        std::free(r);
        // With the root as parent there is no frame, and the window itself is raised.
        if (parent && parent != d.root) target = parent;
    } else {
        return false;  // no such window
    }
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    if (xcb_generic_error_t* e = xcb_request_check(
                d.c, xcb_configure_window_checked(d.c, target, XCB_CONFIG_WINDOW_STACK_MODE, &above))) {
        std::free(e);
        return false;
    }
    // A window manager activates on request (source 1: an application); without one this
    // message reaches nobody.
    xcb_client_message_event_t m;
    std::memset(&m, 0, sizeof m);
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    // Names the program's own window, not the frame raised above.
    m.window = window;
    m.type = d.Atom("_NET_ACTIVE_WINDOW");
    m.data.data32[0] = 1;
    m.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(d.c, 0, d.root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&m));
    bool shown = false;
    if (auto* a = xcb_get_window_attributes_reply(d.c, xcb_get_window_attributes(d.c, window), nullptr)) {
        shown = a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
    }
    // The server refuses focus for a window that is not viewable, so a hidden or minimised one
    // skips this step and the call still succeeds.
    if (shown)
        if (xcb_generic_error_t* e = xcb_request_check(
                    d.c, xcb_set_input_focus_checked(d.c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME))) {
            std::free(e);
            return false;
        }
    xcb_flush(d.c);
    return true;
}

}  // namespace ui
