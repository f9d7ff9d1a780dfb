// macsim-sandbox: runs a command in a private mount namespace in which the
// macOS locations exist and lead to the simulated system, so the real
// kiv-helper (and the app) run unmodified with their built-in paths.
//
// usage: macsim-sandbox [--state DIR] [--helper-state DIR] [--fresh-helper] [--bind DIR]...
//                       [--console-user NAME] [--] COMMAND [ARG...]
//
// Needs root. Inside the sandbox:
//   /                 a copy-on-write view of the real root (changes vanish at exit)
//   /run (/var/run)   an empty tmpfs: the control socket and the UAPI folder
//   /Library/Application Support/KIV VPN/helper
//                     the helper's state folder (--helper-state DIR binds an outside
//                     folder there); "amneziawg-go" in it is macsim's stand-in, unless
//                     --fresh-helper leaves it empty for an installation from scratch
//   /Library/LaunchDaemons   an empty folder for the service manager's property lists
//   /bin/launchctl, /usr/bin/osascript, /usr/bin/codesign   macsim as well
//   /sbin/route, /sbin/ifconfig, /sbin/pfctl, /sbin/ping, /usr/sbin/scutil,
//   /bin/kill, /usr/bin/killall, /usr/bin/stat, /usr/sbin/chown
//                     macsim (and every other copy of these names on the search path)
//   /etc/pf.conf, /etc/pf.anchors/   a stock packet-filter configuration
//   /var/root/.kiv/   the folder of the helper's fallback configuration
//   MACSIM_STATE      the simulated machine's state folder: --state DIR (an outside
//                     folder, bound at the same path) or a fresh /var/db/macsim
//   --bind DIR        makes an outside folder visible and writable at the same path
// The command's exit status is the sandbox's. Programs the command leaves
// running (a daemon started through launchctl) are killed when it ends.
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

namespace {

pid_t g_child = -1;
void forward_signal(int sig) {
    if (g_child > 0) ::kill(g_child, sig);
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "macsim-sandbox: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(125);
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: macsim-sandbox [--state DIR] [--helper-state DIR] [--fresh-helper] [--bind DIR]... "
                 "[--console-user NAME] "
                 "[--] COMMAND [ARG...]\n");
    std::exit(64);
}

void mkdirs(const std::string& path, mode_t mode = 0755) {
    for (std::size_t pos = 1; pos != std::string::npos;) {
        pos = path.find('/', pos + 1);
        const std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) die("mkdir " + part);
    }
}

void write_file(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) die("write " + path);
    ::close(fd);
}

void bind(const std::string& from, const std::string& to) {
    if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) die("bind " + from);
}

// Places a symlink to target at path, replacing whatever is there.
void place_link(const std::string& path, const std::string& target) {
    ::unlink(path.c_str());
    if (::symlink(target.c_str(), path.c_str()) != 0) die("symlink " + path);
}

std::string self_dir() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) die("readlink /proc/self/exe");
    buf[n] = '\0';
    std::string p = buf;
    return p.substr(0, p.rfind('/'));
}

std::string absolute(const std::string& p) {
    char buf[PATH_MAX];
    if (::realpath(p.c_str(), buf) == nullptr) die("realpath " + p);
    return buf;
}

// The processes whose parent is this one, found through /proc.
std::vector<pid_t> own_children() {
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return pids;
    const std::string self = std::to_string(::getpid());
    while (const dirent* e = ::readdir(proc)) {
        const std::string name = e->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int fd = ::open(("/proc/" + name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0) continue;
        const std::string stat(buf, static_cast<std::size_t>(n));
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // ") S PPID ..."
        const auto ppid_at = stat.find(' ', close + 2);
        if (ppid_at == std::string::npos) continue;
        if (stat.compare(ppid_at + 1, self.size() + 1, self + " ") == 0) pids.push_back(std::stoi(name));
    }
    ::closedir(proc);
    return pids;
}

// Kills and reaps what the command left behind; orphans of those come to
// this process in turn, as it is their subreaper.
void end_leftovers() {
    for (;;) {
        for (const pid_t pid : own_children()) ::kill(pid, SIGKILL);
        pid_t reaped;
        while ((reaped = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
        }
        if (reaped < 0 && errno == ECHILD) return;
        // A child not yet dead, or an orphan still on its way here.
        ::usleep(20000);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string state, helper_state, console_user;
    bool fresh_helper = false;
    std::vector<std::string> binds;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (a == "--state") state = value();
        else if (a == "--helper-state") helper_state = value();
        else if (a == "--bind") binds.push_back(value());
        else if (a == "--fresh-helper") fresh_helper = true;
        else if (a == "--console-user") console_user = value();
        else if (a == "--") {
            ++i;
            break;
        } else if (a.rfind("--", 0) == 0) usage();
        else break;
    }
    if (i >= argc) usage();
    if (::geteuid() != 0) {
        errno = EPERM;
        die("must run as root");
    }
    const std::string bin = self_dir();
    const std::string macsim = bin + "/macsim";
    const std::string standin = bin + "/amneziawg-go";
    if (!state.empty()) {
        mkdirs(state);
        state = absolute(state);
    }
    if (!helper_state.empty()) {
        mkdirs(helper_state);
        helper_state = absolute(helper_state);
    }
    for (auto& b : binds) b = absolute(b);
    char cwd[PATH_MAX];
    const bool have_cwd = ::getcwd(cwd, sizeof cwd) != nullptr;

    char scratch_tmpl[] = "/tmp/macsim-sandbox-XXXXXX";
    if (::mkdtemp(scratch_tmpl) == nullptr) die("mkdtemp");
    const std::string scratch = scratch_tmpl;

    // The parent stays outside to remove the scratch folder once the command ends,
    // and adopts whatever the command leaves running.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    g_child = ::fork();
    if (g_child < 0) die("fork");
    if (g_child > 0) {
        struct sigaction sa {};
        sa.sa_handler = forward_signal;
        for (const int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
        int status = 0;
        while (::waitpid(g_child, &status, 0) < 0 && errno == EINTR) {
        }
        end_leftovers();
        ::rmdir(scratch.c_str());
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 128 + WTERMSIG(status);
    }
    if (::unshare(CLONE_NEWNS) != 0) die("unshare");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) die("make / private");
    if (::mount("tmpfs", scratch.c_str(), "tmpfs", 0, "mode=0700") != 0) die("tmpfs");
    const std::string upper = scratch + "/upper", work = scratch + "/work", root = scratch + "/root";
    for (const auto& d : {upper, work, root}) mkdirs(d);
    const std::string opts = "lowerdir=/,upperdir=" + upper + ",workdir=" + work;
    if (::mount("overlay", root.c_str(), "overlay", 0, opts.c_str()) != 0) die("overlay");

    for (const char* sys : {"/proc", "/dev", "/sys"}) bind(sys, root + sys);
    if (::mount("tmpfs", (root + "/run").c_str(), "tmpfs", 0, "mode=0755") != 0) die("tmpfs /run");
    for (const auto& b : binds) {
        mkdirs(root + b);
        bind(b, root + b);
    }

    // The simulated machine's state.
    std::string sim = state.empty() ? "/var/db/macsim" : state;
    mkdirs(root + sim);
    if (!state.empty()) bind(state, root + sim);
    if (!console_user.empty()) {
        mkdirs(root + sim + "/knobs");
        write_file(root + sim + "/knobs/console-user", console_user + "\n");
    }

    // The helper's state folder with the tunnel program.
    const std::string helper_dir = "/Library/Application Support/KIV VPN/helper";
    mkdirs(root + helper_dir);
    if (!helper_state.empty()) bind(helper_state, root + helper_dir);
    struct stat st;
    if (!fresh_helper && ::lstat((root + helper_dir + "/amneziawg-go").c_str(), &st) != 0)
        place_link(root + helper_dir + "/amneziawg-go", standin);

    // The system tools at their macOS places, and over every copy on the search path.
    const char* fixed[][2] = {{"/usr/sbin", "route"},   {"/usr/sbin", "ifconfig"}, {"/usr/sbin", "pfctl"},
                              {"/usr/sbin", "ping"},    {"/usr/sbin", "scutil"},   {"/usr/bin", "kill"},
                              {"/usr/bin", "killall"},  {"/usr/bin", "stat"},      {"/usr/sbin", "chown"}};
    for (const auto& f : fixed) {
        for (const char* dir : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin"}) {
            const std::string p = root + dir + "/" + f[1];
            if (std::string(dir) == f[0] || ::lstat(p.c_str(), &st) == 0) place_link(p, macsim);
        }
    }
    // /sbin and /bin lead there on a merged-/usr system; make sure of it elsewhere.
    for (const auto& f : fixed) {
        const std::string macos_dir = (std::string(f[1]) == "scutil" || std::string(f[1]) == "chown" ||
                                       std::string(f[1]) == "killall" || std::string(f[1]) == "stat")
                                          ? std::string(f[0])
                                          : (std::string(f[0]) == "/usr/sbin" ? "/sbin" : "/bin");
        const std::string p = root + macos_dir + "/" + f[1];
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) place_link(p, macsim);
    }

    // The service manager, the scripting host and the signature check.
    for (const char* p : {"/bin/launchctl", "/usr/bin/osascript", "/usr/bin/codesign"}) place_link(root + p, macsim);
    mkdirs(root + "/Library/LaunchDaemons");

    // A stock packet-filter configuration.
    mkdirs(root + "/etc/pf.anchors");
    write_file(root + "/etc/pf.conf",
               "scrub-anchor \"com.apple/*\"\nnat-anchor \"com.apple/*\"\nrdr-anchor \"com.apple/*\"\n"
               "dummynet-anchor \"com.apple/*\"\nanchor \"com.apple/*\"\n"
               "load anchor \"com.apple\" from \"/etc/pf.anchors/com.apple\"\n");
    write_file(root + "/etc/pf.anchors/com.apple", "anchor \"200.AirDrop/*\"\n");
    mkdirs(root + "/var/root/.kiv", 0700);

    if (::chroot(root.c_str()) != 0) die("chroot");
    if (!have_cwd || ::chdir(cwd) != 0) {
        if (::chdir("/") != 0) die("chdir /");
    }
    ::setenv("MACSIM_STATE", sim.c_str(), 1);
    ::setenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", 1);
    ::execvp(argv[i], argv + i);
    die(std::string("exec ") + argv[i]);
}
