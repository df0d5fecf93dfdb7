/*
 * Times a new client's first map and first drawing, and clicks into its window, over one xcb
 * connection. open() asks the server to report windows created and mapped under the root;
 * waitForFirstPaint() reads those events, attaches a damage object to each window created and
 * keeps its state in the shared window map until a mapped top-level window is damaged. Times are
 * taken when an event is read here, so one left waiting in the queue counts as later than it was.
 */
#include "x_session.h"

#include <cstdlib>
#include <map>
#include <poll.h>
#include <thread>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace {

template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

// xcb allocates replies and events with malloc, so they go back through free; a null reply is held
// as an empty pointer and never freed.
template <typename Reply> ReplyPtr<Reply> owned(Reply* reply) {
    return ReplyPtr<Reply>(reply, &std::free);
}

struct Watched {
    bool topLevel = false;
    bool mapped = false;
    Clock::time_point mappedAt;
};

} // namespace

struct XSession::State {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    // The server assigns extension event numbers at run time, so open() must fill this in before
    // events are told apart.
    std::uint8_t damageEvent = 0;
    std::map<xcb_window_t, Watched> windows;

    ~State() {
        if (connection)
            xcb_disconnect(connection);
    }
};

XSession::XSession(xcb_connection_t* connection)
    : state_(std::make_unique<State>()) {
    state_->connection = connection;
}

XSession::~XSession() = default;

std::unique_ptr<XSession> XSession::open(std::string& error) {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    // The session owns the connection before the error check, since xcb_connect returns an object
    // even on failure and that too must be disconnected on the early returns.
    std::unique_ptr<XSession> session(new XSession(connection));
    if (xcb_connection_has_error(connection)) {
        error = "cannot connect to the X server named by DISPLAY";
        return nullptr;
    }
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection, &xcb_damage_id);
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection, &xcb_test_id);
    if (!damage || !damage->present || !xtest || !xtest->present) {
        error = "the X server lacks the DAMAGE or XTEST extension";
        return nullptr;
    }
    session->state_->damageEvent = damage->first_event;
    // Damage expects the client to negotiate a version before its other requests; the answer
    // itself is not needed.
    owned(xcb_damage_query_version_reply(
        connection,
        xcb_damage_query_version(connection, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
        nullptr));

    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    session->state_->root = screens.data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, session->state_->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    return session;
}

void XSession::reset() {
    // Damage still arriving for a window recorded earlier now finds no entry and is ignored.
    state_->windows.clear();
}

std::optional<FirstPaint> XSession::waitForFirstPaint(Clock::time_point deadline) {
    xcb_connection_t* c = state_->connection;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    while (Clock::now() < deadline) {
        auto event = owned(xcb_poll_for_event(c));
        if (!event) {
            if (xcb_connection_has_error(c))
                return std::nullopt;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // The remaining time is cut to whole milliseconds, so 0.4 ms left would give 0 and
            // spin; the added one makes it wait 1 ms.
            poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)) + 1);
            continue;
        }
        const Clock::time_point now = Clock::now();
        // The top bit only marks events sent by another client, so it is masked off before
        // comparing.
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY) {
            const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event.get());
            // Raw rectangles report every drawing request, so the first one after the map is
            // the first paint; a non-empty level would have swallowed drawing done before it.
            xcb_damage_create(c, xcb_generate_id(c), created->window,
                              XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
            xcb_flush(c);
            state_->windows[created->window].topLevel =
                created->parent == state_->root && !created->override_redirect;
        } else if (type == XCB_MAP_NOTIFY) {
            const auto* mapped = reinterpret_cast<xcb_map_notify_event_t*>(event.get());
            auto found = state_->windows.find(mapped->window);
            // Only the first map counts: a window unmapped and mapped again keeps its earlier
            // time.
            if (found != state_->windows.end() && found->second.topLevel && !found->second.mapped)
                found->second = Watched{true, true, now};
        } else if (type == state_->damageEvent + XCB_DAMAGE_NOTIFY) {
            const auto* damaged = reinterpret_cast<xcb_damage_notify_event_t*>(event.get());
            const auto found = state_->windows.find(damaged->drawable);
            // Only top-level windows are ever marked mapped, so this also passes over child
            // windows, menus and drawing done before the map.
            if (found != state_->windows.end() && found->second.mapped)
                return FirstPaint{damaged->drawable, found->second.mappedAt, now};
        }
    }
    return std::nullopt;
}

void XSession::click(std::uint32_t window, int x, int y) {
    xcb_connection_t* c = state_->connection;
    auto origin = owned(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, window, state_->root, 0, 0), nullptr));
    if (!origin)
        return;
    // XTest moves the pointer in root coordinates: with the window's origin at (100, 40), a click
    // at (10, 5) goes to (110, 45).
    const auto rootX = static_cast<std::int16_t>(origin->dst_x + x);
    const auto rootY = static_cast<std::int16_t>(origin->dst_y + y);
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, state_->root, rootX, rootY, 0);
    xcb_flush(c);
    // A toolkit that sees the press in the same instant as the motion may not know yet
    // which widget lies under the pointer.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
}
