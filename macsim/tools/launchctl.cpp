// launchctl(1) for the system domain: bootstrap a property list, bootout and
// kickstart a label. The registry is <state>/launchd/<label>: the started
// process ("pid START-TIME", "0 0" while stopped), the standard error path,
// then one program argument per line. A kickstarted program runs detached in
// its own session; the simulated service manager never waits for it, so it
// stops only what it recorded itself (pid and start time both match).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "machine.h"
#include "tools.h"

namespace macsim {

namespace {

// One registry entry as load_service and save_service read and write it; pid 0 with start time 0
// means nothing is recorded as running.
struct service {
    pid_t pid = 0;
    unsigned long long start_time = 0;
    std::string stderr_path;
    std::vector<std::string> program;
};

// Holds the registry lock for the life of the value.
class registry_lock {
public:
    // Creating the state and registry folders first lets the very first call succeed; mkdir on an
    // existing folder just fails and is ignored.
    registry_lock() {
        ::mkdir(state_dir().c_str(), 0755);
        ::mkdir(state_path("launchd").c_str(), 0755);
        fd_ = ::open(state_path("launchd.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) {
            // flock is retried only when a signal interrupts it. If the lock file cannot be
            // opened, the value holds no lock at all.
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    // Closing the descriptor releases the flock, so the lock ends with the value's scope.
    ~registry_lock() {
        if (fd_ >= 0) ::close(fd_);
    }
    registry_lock(const registry_lock&) = delete;
    registry_lock& operator=(const registry_lock&) = delete;

private:
    int fd_ = -1;
};

// Labels become file names: reverse-DNS words only.
bool valid_label(const std::string& label) {
    // Labels may hold only letters, digits, '.', '-' and '_', with no leading dot. That rules out
    // '/', "." and "..", so registry_path stays inside the registry folder.
    if (label.empty() || label.size() > 200 || label[0] == '.') return false;
    for (const char c : label) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
    }
    return true;
}

std::string registry_path(const std::string& label) { return state_path("launchd/" + label); }

std::optional<service> load_service(const std::string& label) {
    // A missing file means the label is not bootstrapped. A present file always yields a service,
    // with zero pid and start time if the first line cannot be read.
    const auto text = read_file(registry_path(label));
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    service s;
    std::string line;
    if (std::getline(in, line)) {
        std::istringstream head(line);
        head >> s.pid >> s.start_time;
    }
    // The second line is the standard error path, possibly empty. Every remaining line is one
    // program argument, which is why bootstrap refuses arguments containing a newline.
    std::getline(in, s.stderr_path);
    while (std::getline(in, line)) s.program.push_back(line);
    return s;
}

bool save_service(const std::string& label, const service& s) {
    // Writes the same layout load_service reads, e.g. pid 1234 and start 56789 with program
    // "/usr/bin/tool -v" give "1234 56789\n/tmp/x.err\n/usr/bin/tool\n-v\n".
    std::string text = std::to_string(s.pid) + " " + std::to_string(s.start_time) + "\n" + s.stderr_path + "\n";
    for (const auto& a : s.program) text += a + "\n";
    return write_file(registry_path(label), text);
}

// Field 22 of /proc/PID/stat: with the pid it names one process for good.
unsigned long long start_time_of(pid_t pid) {
    const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return 0;
    // Field 2, the command name, is in parentheses and may itself hold spaces or ')'. So the
    // search starts from the last ')' and skips it and the following space, and the loop counts
    // fields from 3.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat->substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
        if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
    }
    return 0;
}

bool ours_and_running(const service& s) {
    // A pid alone can be reused by an unrelated process. Requiring the recorded start time to
    // match too means only the process this registry started is treated as running.
    return s.pid > 0 && process_alive(s.pid) && start_time_of(s.pid) == s.start_time;
}

bool wait_gone(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every 20 ms until the process is gone or the limit passes; false means it was still
    // alive at the deadline.
    while (process_alive(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void stop_service(service& s) {
    // SIGTERM gets three seconds, then SIGKILL gets up to ten more. A process that is not ours is
    // never signalled.
    if (ours_and_running(s)) {
        ::kill(s.pid, SIGTERM);
        if (!wait_gone(s.pid, std::chrono::seconds(3))) {
            ::kill(s.pid, SIGKILL);
            wait_gone(s.pid, std::chrono::seconds(10));
        }
    }
    // The record is cleared even if the process outlived both waits, so the caller sees it as
    // stopped.
    s.pid = 0;
    s.start_time = 0;
}

// Starts the program detached: own session, standard input and output on
// /dev/null, standard error appended to the property list's file.
bool start_service(service& s) {
    if (s.program.empty()) return false;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::setsid();
        // The child clears the signal mask and resets every disposition, since ignored signals and
        // blocked ones would otherwise carry over exec into the program. The calls that fail for
        // SIGKILL and SIGSTOP do no harm.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
        const int null_fd = ::open("/dev/null", O_RDWR);
        int err_fd = -1;
        if (!s.stderr_path.empty())
            err_fd = ::open(s.stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0644);
        // Without /dev/null the child gives up with 127. After the three standard descriptors are
        // set, every descriptor from 3 up is closed, so the program inherits none of the caller's,
        // such as the registry lock file.
        if (null_fd < 0) ::_exit(127);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(err_fd >= 0 ? err_fd : null_fd, 2);
        ::close_range(3, ~0U, 0);
        if (::chdir("/") != 0) ::_exit(127);
        std::vector<char*> argv;
        for (auto& a : s.program) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The service manager's own environment, not the caller's.
        std::string path = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
        std::string state = "MACSIM_STATE=" + state_dir();
        char* envp[] = {path.data(), state.data(), nullptr};
        ::execve(argv[0], argv.data(), envp);
        // Reaching here means execve failed. The message goes to the service's standard error
        // file, and the child exits 127.
        const std::string msg = "launchd: exec " + s.program[0] + ": " + std::strerror(errno) + "\n";
        [[maybe_unused]] auto n = ::write(2, msg.data(), msg.size());
        ::_exit(127);
    }
    // The parent records the child's pid and start time so ours_and_running can recognise this
    // exact process later.
    s.pid = pid;
    // The start time is readable as soon as fork returns.
    s.start_time = start_time_of(pid);
    return true;
}

// A minimal property-list reader: the values of the top dictionary's keys
// that hold a string or an array of strings.
std::string xml_unescape(const std::string& s) {
    // Only the five named entities, each ending in ';', are replaced; any other '&' is kept as it
    // is. For example, "a&amp;b&x" becomes "a&b&x".
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        const auto semi = s.find(';', i);
        const std::string ent = semi == std::string::npos ? "" : s.substr(i, semi - i + 1);
        if (ent == "&amp;") out += '&';
        else if (ent == "&lt;") out += '<';
        else if (ent == "&gt;") out += '>';
        else if (ent == "&quot;") out += '"';
        else if (ent == "&apos;") out += '\'';
        else {
            out += '&';
            continue;
        }
        i = semi;
    }
    return out;
}

struct plist_values {
    std::optional<std::string> label;
    std::optional<std::string> stderr_path;
    std::vector<std::string> program;
};

// The text of the element that begins at pos (after white space), or nothing.
std::optional<std::string> element_text(const std::string& x, std::size_t& pos, const std::string& tag) {
    // pos moves past the closing tag only on success; on failure it is left at the first non-blank
    // character, or npos. For "  <key>Label</key>" from 0, the result is "Label" and pos ends just
    // after "</key>".
    pos = x.find_first_not_of(" \t\r\n", pos);
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    if (pos == std::string::npos || x.compare(pos, open.size(), open) != 0) return std::nullopt;
    const auto end = x.find(close, pos + open.size());
    if (end == std::string::npos) return std::nullopt;
    std::string text = x.substr(pos + open.size(), end - pos - open.size());
    pos = end + close.size();
    return text;
}

std::optional<plist_values> parse_plist(const std::string& x) {
    plist_values v;
    std::size_t pos = 0;
    // Every "<key>" in the text is examined in order. Keys other than the three read here are
    // passed over, and their values are skipped by the next search. A repeated key overwrites the
    // earlier value.
    while ((pos = x.find("<key>", pos)) != std::string::npos) {
        const auto key = element_text(x, pos, "key");
        if (!key) return std::nullopt;
        if (*key == "Label" || *key == "StandardErrorPath") {
            const auto value = element_text(x, pos, "string");
            if (!value) return std::nullopt;
            (*key == "Label" ? v.label : v.stderr_path) = xml_unescape(*value);
        } else if (*key == "ProgramArguments") {
            auto array = element_text(x, pos, "array");
            if (!array) return std::nullopt;
            std::size_t p = 0;
            // The array may hold only string elements and white space; anything else makes the
            // whole property list invalid.
            while (array->find_first_not_of(" \t\r\n", p) != std::string::npos) {
                const auto item = element_text(*array, p, "string");
                if (!item) return std::nullopt;
                v.program.push_back(xml_unescape(*item));
            }
        }
    }
    return v;
}

// "system/LABEL" gives LABEL.
std::optional<std::string> system_target(const std::string& arg) {
    // "system/" is seven characters, so "system/a.b" gives "a.b". "system/" alone gives an empty
    // label, which valid_label rejects.
    if (arg.rfind("system/", 0) != 0) return std::nullopt;
    return arg.substr(7);
}

int usage() {
    err("Usage: launchctl bootstrap system <plist> | bootout system/<label> | kickstart [-k] system/<label>\n");
    return 64;
}

int bootstrap(const args_t& a) {
    if (a.size() != 3 || a[1] != "system") return usage();
    const auto text = read_file(a[2]);
    if (!text) {
        err("Bootstrap failed: 2: No such file or directory\n");
        return 2;
    }
    const auto plist = parse_plist(*text);
    // The program must be an absolute path because start_service calls execve, which does not
    // search PATH.
    if (!plist || !plist->label || !valid_label(*plist->label) || plist->program.empty() ||
        plist->program[0].empty() || plist->program[0][0] != '/') {
        err("Bootstrap failed: 5: Input/output error\n");
        return 5;
    }
    for (const auto& arg : plist->program) {
        if (arg.find('\n') != std::string::npos) {
            err("Bootstrap failed: 5: Input/output error\n");
            return 5;
        }
    }
    registry_lock lock;
    // A label already in the registry is refused rather than replaced.
    if (load_service(*plist->label)) {
        err("Bootstrap failed: 5: Input/output error\n");
        return 5;
    }
    service s;
    s.stderr_path = plist->stderr_path.value_or("");
    s.program = plist->program;
    // The error path has its own registry line, so a newline in it is refused just like one in an
    // argument.
    if (s.stderr_path.find('\n') != std::string::npos || !save_service(*plist->label, s)) {
        err("Bootstrap failed: 5: Input/output error\n");
        return 5;
    }
    return 0;
}

int bootout(const args_t& a) {
    if (a.size() != 2) return usage();
    const auto label = system_target(a[1]);
    if (!label) return usage();
    registry_lock lock;
    // A label that fails valid_label is reported as not found rather than used as a file name.
    auto s = valid_label(*label) ? load_service(*label) : std::nullopt;
    if (!s) {
        err("Boot-out failed: 3: No such process\n");
        return 3;
    }
    // The registry entry is removed after the stop attempt, whether or not the process went away.
    stop_service(*s);
    ::unlink(registry_path(*label).c_str());
    return 0;
}

int kickstart(const args_t& a) {
    bool kill_first = false;
    std::size_t i = 1;
    // Only "-k" directly after "kickstart" is read as an option, and exactly one target must
    // follow.
    if (i < a.size() && a[i] == "-k") {
        kill_first = true;
        ++i;
    }
    if (i + 1 != a.size()) return usage();
    const auto label = system_target(a[i]);
    if (!label) return usage();
    registry_lock lock;
    auto s = valid_label(*label) ? load_service(*label) : std::nullopt;
    if (!s) {
        err("Could not find service \"" + *label + "\" in domain for system\n");
        return 113;
    }
    // A service that is already running is left alone unless -k is given. With -k it is stopped
    // before the fresh start.
    if (ours_and_running(*s)) {
        if (!kill_first) return 0;
        stop_service(*s);
    }
    if (!start_service(*s)) {
        err("Could not kickstart service \"" + *label + "\": 5: Input/output error\n");
        return 5;
    }
    // Saving records the new pid and start time so bootout and later kickstarts can find the
    // process.
    save_service(*label, *s);
    return 0;
}

}  // namespace

// Dispatches on the subcommand; each handler checks its own argument count.
int tool_launchctl(const args_t& a) {
    if (a.empty()) return usage();
    if (a[0] == "bootstrap") return bootstrap(a);
    if (a[0] == "bootout") return bootout(a);
    if (a[0] == "kickstart") return kickstart(a);
    return usage();
}

}  // namespace macsim
