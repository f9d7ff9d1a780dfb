/*
 * Reads and writes the small text files of the state folder, splits a saved endpoint into host and
 * port, and vets interface names. The two tunnel readers go through read_trimmed_state, which
 * chains the bounded byte read, the UTF-8 check and white-space trimming. A missing, oversized,
 * non-UTF-8 or blank file therefore comes back as none. create_dirs builds a path one component at
 * a time, then checks that the whole path is a directory.
 */
#include "state_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fd.h"
#include "text.h"

namespace kiv {

std::optional<std::string> read_file_bytes(const std::string& path) {
    const unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    auto r = read_all(fd.get(), kMaxStateFileBytes);
    // The optional carries no cause, so the read's error number is put back into errno for a
    // caller that wants to know why none came back.
    if (r.err != 0) {
        errno = r.err;
        return std::nullopt;
    }
    return std::move(r.data);
}

std::optional<std::string> read_utf8_file(const std::string& path) {
    auto data = read_file_bytes(path);
    if (!data || !is_valid_utf8(*data)) return std::nullopt;
    return data;
}

Status write_text_file(const std::string& path, const std::string& text, unsigned mode) {
    unique_fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd) return HelperError::io_errno(errno);
    if (const int err = write_all(fd.get(), text); err != 0) return HelperError::io_errno(err);
    // The close result is checked too, because a write error can first show up at close; without
    // it a file that was not fully stored could be reported written.
    if (const int err = fd.close_checked(); err != 0) return HelperError::io_errno(err);
    return success();
}

// Every unlink error is ignored, a file that is already gone included.
void remove_file_quietly(const std::string& path) { ::unlink(path.c_str()); }

bool path_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

Status create_dirs(const std::string& path, unsigned mode) {
    if (path.empty()) return HelperError::io_errno(ENOENT);
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // The search starts one past the last slash, so each pass adds one component. For "/a/b"
        // the passes make "/a" and then "/a/b", because substr with npos takes the whole path, and
        // the loop then ends.
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        // EEXIST is tolerated so existing components and repeated calls pass. An existing file
        // that is not a folder also gives EEXIST, which is why the final stat checks the type.
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return HelperError::io_errno(errno);
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return HelperError::io_errno(errno);
    if (!S_ISDIR(st.st_mode)) return HelperError::io_errno(ENOTDIR);
    return success();
}

namespace {
std::optional<std::string> read_trimmed_state(const std::string& path) {
    auto text = read_utf8_file(path);
    if (!text) return std::nullopt;
    std::string t = trimmed(*text);
    // A file holding only white space is treated the same as a missing one.
    if (t.empty()) return std::nullopt;
    return t;
}
}  // namespace

std::optional<std::string> read_tunnel_iface(const helper_paths& paths) {
    return read_trimmed_state(paths.state_file("utun.name"));
}

std::optional<std::string> read_tunnel_endpoint(const helper_paths& paths) {
    return read_trimmed_state(paths.state_file("endpoint.txt"));
}

std::string endpoint_host(const std::string& text) {
    const auto pos = text.find(':');
    if (pos == std::string::npos || pos == 0) return text;
    return text.substr(0, pos);
}

std::optional<std::string> endpoint_port(const std::string& text) {
    const auto pos = text.rfind(':');
    if (pos == std::string::npos) return std::nullopt;
    std::string port = trimmed(std::string_view(text).substr(pos + 1));
    if (port.empty()) return std::nullopt;
    return port;
}

bool iface_name_ok(const std::string& name) {
    // Besides the character set, the name is capped at 64 bytes, and an empty name is refused.
    if (name.empty() || name.size() > 64 || name[0] == '-' || name[0] == '.') return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

}  // namespace kiv
