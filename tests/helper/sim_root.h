// A relocated root for the helper: its state folder, socket, UAPI folder,
// pf files and tools (symlinks to macsim) under one temporary folder, plus a
// macsim state folder. Tests run the daemon's code against it in-process or
// through kiv-helper-relocated.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "HangLimit.h"
#include "paths.h"

namespace kivtest {

struct call {
    std::string tool;
    std::vector<std::string> argv;
    std::optional<std::string> stdin_text;
    std::string joined() const;  // tool and argv joined by blanks
};

class sim_root {
public:
    sim_root();
    ~sim_root();
    sim_root(const sim_root&) = delete;
    sim_root& operator=(const sim_root&) = delete;

    const std::string& dir() const { return dir_; }
    std::string sim_dir() const { return dir_ + "/sim"; }
    kiv::helper_paths paths() const;

    void knob(const std::string& name, const std::string& value) const;
    void write(const std::string& path, const std::string& text) const;
    std::optional<std::string> read(const std::string& path) const;
    std::string state(const char* name) const { return dir_ + "/state/" + name; }
    // A tunnel configuration for the fallback path, owned by root.
    void write_config(const std::string& text) const;

    std::vector<std::string> log_lines() const;  // last.log
    std::vector<call> calls() const;             // calls.jsonl
    std::vector<call> calls_of(const std::string& tool) const;
    // macsim's machine in the form of machine.txt, routes included; writing that
    // form back to sim/machine.txt sets the machine up, routes and all.
    std::string machine() const;
    void clear_calls() const;
    // Live processes whose program path lies under this root (the stand-ins,
    // the tools, the owners); the destructor kills and reaps them.
    std::vector<pid_t> processes_under_root() const;
    // A child process that lives until killed (an owner stand-in).
    pid_t start_owner() const;

private:
    std::string dir_;
};

// kiv-helper-relocated running on a sim_root.
class daemon_proc {
public:
    explicit daemon_proc(const sim_root& root, std::vector<std::string> extra_args = {});
    ~daemon_proc();
    pid_t pid() const { return pid_; }
    // Waits for the process to end; its exit status or nullopt on time-out.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = hangLimit);
    void stop();

private:
    pid_t pid_ = -1;
};

// One exchange: connect, write the text, optionally close the sending side,
// read to the end. nullopt when the connection fails.
std::optional<std::string> request(const std::string& socket_path, const std::string& text, bool close_write = true,
                                   std::chrono::milliseconds timeout = hangLimit);

void kill_and_reap(pid_t pid);

// Waits until pred() is true or the time-out passes.
template <typename F>
bool wait_until(F pred, std::chrono::milliseconds timeout = hangLimit) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        struct timespec ts{0, 20 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    return pred();
}

std::string log_tail(const std::string& line);  // the part after "] " of the component
bool contains_line(const std::vector<std::string>& lines, const std::string& line);

// A configuration as the application writes it.
std::string sample_config(const std::string& endpoint = "198.51.100.7:51820");

}  // namespace kivtest
