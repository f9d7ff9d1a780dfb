/*
 * Arms and clears a pf kill switch. arm_kill_switch_steps first makes sure pf.conf registers the
 * anchor, rewriting it through replace_file_atomically and reloading it. It then writes the anchor
 * rules from pf_rules_text, loads them, enables pf, and only then writes the marker file
 * antileak.active. kill_switch_armed looks only at that marker. clear_kill_switch empties the
 * rules file, flushes the anchor and removes the marker.
 */
#include "killswitch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "checks.h"
#include "fd.h"
#include "runner.h"
#include "state_files.h"
#include "text.h"

namespace kiv {

std::string pf_registration_block(const helper_paths& paths) {
    // The appended block holds a comment line, the anchor declaration and a load line naming the
    // rules file; arm_kill_switch_steps searches pf.conf for the anchor line and that path.
    return std::string("\n# KIV VPN anti-leak kill switch\n") + "anchor \"" + kAnchorName + "\"\n" + "load anchor \"" +
           kAnchorName + "\" from \"" + paths.pf_anchor_file + "\"\n";
}

std::string pf_rules_text(const helper_ctx& ctx, const std::string& iface, const std::string& endpoint_addr) {
    // Each pass rule is quick, so its match ends evaluation. Loopback traffic, everything out
    // through the tunnel interface and the endpoint rules therefore get through, and any other
    // outbound packet falls to the final block.
    std::string rules = "set block-policy drop\n";
    rules += "pass quick on lo0 all\n";
    rules += "pass out quick on " + iface + " all\n";
    const std::string host = endpoint_host(endpoint_addr);
    const auto port = endpoint_port(endpoint_addr);
    // When endpoint_host and endpoint_port give a host and a port that form an IPv4 endpoint, UDP
    // to that port and TCP to 443 on the host are allowed. If either part is missing, no endpoint
    // rule and no warning is written.
    if (!host.empty() && port) {
        if (is_ipv4_endpoint(host + ":" + *port)) {
            rules += "pass out quick inet proto udp from any to " + host + " port = " + *port + " keep state\n";
            rules += "pass out quick inet proto tcp from any to " + host + " port = 443 keep state\n";
        } else {
            log_warn(ctx.sink, "antileak", "skipped endpoint rules for " + endpoint_addr + ": not an IPv4 address and port");
        }
    }
    rules += "block drop out all\n";
    return rules;
}

Status replace_file_atomically(const std::string& path, const std::string& text) {
    const auto slash = path.rfind('/');
    // The temporary name is built in the same folder as the target: "/etc/pf.conf" gives dir
    // "/etc" and base "pf.conf", "/pf.conf" gives "/", and a bare "pf.conf" gives ".". The name is
    // then "/etc/.pf.conf.kiv-<random>".
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat old;
    const bool had_old = ::stat(path.c_str(), &old) == 0;
    std::random_device rd;
    std::string tmp;
    unique_fd fd;
    // O_EXCL with O_NOFOLLOW never reuses or follows an existing name. Up to 16 random names are
    // tried while the error is EEXIST; any other open error ends the call at once.
    for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
        tmp = dir + "/." + base + ".kiv-" + std::to_string(rd());
        fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd && errno != EEXIST) return HelperError::io_errno(errno);
    }
    if (!fd) return HelperError::io_errno(EEXIST);
    // Every later failure closes the temporary file and unlinks it, so no temporary file is left
    // behind.
    auto fail = [&](int err) -> Status {
        fd.reset();
        ::unlink(tmp.c_str());
        return HelperError::io_errno(err);
    };
    if (const int err = write_all(fd.get(), text); err != 0) return fail(err);
    // The old file's permission bits are kept, or 0644 when there was none. Owner and group are
    // copied only from an existing file.
    const mode_t mode = had_old ? (old.st_mode & 07777) : 0644;
    if (::fchmod(fd.get(), mode) != 0) return fail(errno);
    if (had_old && ::fchown(fd.get(), old.st_uid, old.st_gid) != 0) return fail(errno);
    // The data is flushed to disk, and close's own error is checked, before rename points the name
    // at the new file.
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (const int err = fd.close_checked(); err != 0) return fail(err);
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
    // Syncing the folder records the rename itself; a failure here is not reported.
    if (const unique_fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dfd) ::fsync(dfd.get());
    return success();
}

Status arm_kill_switch_steps(const helper_ctx& ctx, const std::string& iface, const std::string& endpoint_addr) {
    const auto& paths = ctx.paths;
    // The anchor is registered in pf.conf once.
    std::string conf;
    if (path_exists(paths.pf_conf)) {
        auto bytes = read_file_bytes(paths.pf_conf);
        // A missing pf.conf leaves conf empty. A read failure reports errno, or EIO when errno is
        // 0.
        if (!bytes) return HelperError::io_errno(errno ? errno : EIO);
        if (!is_valid_utf8(*bytes)) return HelperError::io_text("stream did not contain valid UTF-8");
        conf = std::move(*bytes);
    }
    const std::string anchor_line = std::string("anchor \"") + kAnchorName + "\"";
    // Registration counts only when both the anchor line and the rules file path appear somewhere
    // in pf.conf; if either is missing, the block is appended again.
    const bool registered =
        conf.find(anchor_line) != std::string::npos && conf.find(paths.pf_anchor_file) != std::string::npos;
    if (!registered) {
        if (conf.empty() || conf.back() != '\n') conf += "\n";
        conf += pf_registration_block(paths);
        if (auto w = replace_file_atomically(paths.pf_conf, conf); !w) return w;
        // The reload's result is not checked; failures show up at the anchor load below.
        run_quiet({paths.pfctl, {"-f", paths.pf_conf}});
        log_info(ctx.sink, "antileak", "registered pf anchor in " + paths.pf_conf);
    }
    // The rules file is rewritten on every arm, so it always matches the current interface and
    // endpoint.
    if (auto w = write_text_file(paths.pf_anchor_file, pf_rules_text(ctx, iface, endpoint_addr)); !w) return w;
    const auto load = run_quiet({paths.pfctl, {"-a", kAnchorName, "-f", paths.pf_anchor_file}});
    if (!load.started()) return HelperError::io_errno(load.start_errno);
    // On a failed load the marker is removed, so kill_switch_armed reports false, and the error
    // carries pfctl's exit status.
    if (!load.success()) {
        remove_file_quietly(paths.state_file("antileak.active"));
        return HelperError::network(std::string("pfctl -a ") + kAnchorName + " -f " + paths.pf_anchor_file +
                                    " failed with status " + exit_status_text(load));
    }
    const auto enable = run_quiet({paths.pfctl, {"-E"}});
    if (!enable.started()) return HelperError::io_errno(enable.start_errno);
    if (!enable.success()) {
        // pf could not be enabled, so the freshly loaded anchor rules are flushed again before the
        // marker is removed.
        run_quiet({paths.pfctl, {"-a", kAnchorName, "-F", "all"}});
        remove_file_quietly(paths.state_file("antileak.active"));
        return HelperError::network("pfctl -E failed with status " + exit_status_text(enable));
    }
    // The marker is written only after both load and enable succeeded, and it records the endpoint
    // and the interface.
    if (auto w = write_text_file(paths.state_file("antileak.active"), "endpoint=" + endpoint_addr + "\niface=" + iface + "\n");
        !w)
        return w;
    log_info(ctx.sink, "antileak",
             "armed pf anchor iface=" + iface + " endpoint=" + endpoint_addr + " -> " + exit_status_text(load));
    return success();
}

void arm_kill_switch(const helper_ctx& ctx, const std::string& iface, const std::string& endpoint_addr) {
    const auto armed = arm_kill_switch_steps(ctx, iface, endpoint_addr);
    // Failures are only logged here; callers of arm_kill_switch cannot see them.
    if (!armed) log_warn(ctx.sink, "antileak", "failed to arm pf anchor: " + armed.error().display());
}

Status clear_kill_switch(const helper_ctx& ctx) {
    // The results of all three steps are ignored, and the call always returns success.
    write_text_file(ctx.paths.pf_anchor_file, "");
    run_quiet({ctx.paths.pfctl, {"-a", kAnchorName, "-F", "all"}});
    remove_file_quietly(ctx.paths.state_file("antileak.active"));
    log_info(ctx.sink, "antileak", "pf anchor cleared");
    return success();
}

bool kill_switch_armed(const helper_paths& paths) { return path_exists(paths.state_file("antileak.active")); }

}  // namespace kiv
