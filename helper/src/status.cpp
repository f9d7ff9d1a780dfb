/*
 * Builds one snapshot of the tunnel for both status replies. It takes the saved interface and
 * endpoint, whether the UAPI socket exists, a route probe and the UAPI counters, and it also reads
 * the operation lock and the kill-switch state. The snapshot is formatted either as the
 * single-line "status" reply or as the one-key-per-line "diagnostics" reply. Both replies carry
 * the same keys and end with a newline.
 */
#include "status.h"

#include "killswitch.h"
#include "lock.h"
#include "routes.h"
#include "state_files.h"
#include "uapi.h"

namespace kiv {

namespace {
struct tunnel_view {
    std::string iface, endpoint;
    bool socket_exists = false, route_ok = false;
    UapiStats stats;
};

// With no saved interface the view keeps false flags and zero counters, though the endpoint is
// still read. always_query lets diagnostics try the UAPI even when no socket file is seen. A
// failed query counts as zeros.
tunnel_view look(const helper_paths& paths, bool always_query) {
    tunnel_view v;
    v.iface = read_tunnel_iface(paths).value_or("");
    v.endpoint = read_tunnel_endpoint(paths).value_or("");
    if (v.iface.empty()) return v;
    v.socket_exists = path_exists(paths.uapi_socket(v.iface));
    v.route_ok = probe_routed_via_iface(paths, v.iface);
    if (v.socket_exists || always_query) v.stats = uapi_query_stats(paths, v.iface).value_or(UapiStats{});
    return v;
}

const char* tf(bool b) { return b ? "true" : "false"; }
}  // namespace

std::string build_status_line(const helper_paths& paths) {
    const bool in_progress = operation_in_progress(paths);
    const tunnel_view v = look(paths, false);
    const bool armed = kill_switch_armed(paths);
    const char* state = "disconnected";
    if (in_progress) {
        state = "connecting";
    } else if (v.socket_exists || v.route_ok || v.stats.rx != 0 || v.stats.tx != 0 || v.stats.latest_handshake != 0) {
        state = "connected";
    } else if (armed) {
        state = "error";
    }
    // An empty interface or endpoint still emits its key, with nothing after the "=".
    return std::string("state=") + state + " iface=" + v.iface + " endpoint=" + v.endpoint +
           " socket_exists=" + tf(v.socket_exists) + " route_ok=" + tf(v.route_ok) + " rx=" + std::to_string(v.stats.rx) +
           " tx=" + std::to_string(v.stats.tx) + " latest_handshake=" + std::to_string(v.stats.latest_handshake) +
           " leak_protection=" + (armed ? "armed" : "off") + "\n";
}

std::string build_diagnostics(const helper_paths& paths) {
    const tunnel_view v = look(paths, true);
    const bool in_progress = operation_in_progress(paths);
    const bool armed = kill_switch_armed(paths);
    return std::string("operation_in_progress=") + tf(in_progress) + "\niface=" + v.iface + "\nendpoint=" + v.endpoint +
           "\nsocket_exists=" + tf(v.socket_exists) + "\nroute_ok=" + tf(v.route_ok) + "\nrx=" + std::to_string(v.stats.rx) +
           "\ntx=" + std::to_string(v.stats.tx) + "\nlatest_handshake=" + std::to_string(v.stats.latest_handshake) +
           "\nleak_protection=" + (armed ? "armed" : "off") + "\n";
}

}  // namespace kiv
