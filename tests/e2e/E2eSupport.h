/*
 * Process and file helpers for end-to-end tests. slurp and spit read and write whole files as raw
 * bytes. TempDir makes a private folder with mkdtemp and removes it, contents included, when
 * destroyed. run forks and execs a program with stdin from /dev/null, collects its stdout and
 * stderr through files in a scratch folder, and can replace MACSIM_STATE in its environment.
 */
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace e2e {

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A private folder, removed with the value.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kiv-e2e-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so tmpl then holds the created path; on failure
        // the path stays empty.
        path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Copying is disabled, so only one value removes the folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs a program with MACSIM_STATE set (when given) and both streams collected in files.
inline Outcome run(const std::vector<std::string>& argv, const std::filesystem::path& scratch,
                   const std::string& macsimState = {}) {
    const auto outPath = scratch / ".run.out", errPath = scratch / ".run.err";
    // Everything the child needs is built before the fork.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        // rfind(..., 0) == 0 is a prefix test; the inherited MACSIM_STATE is dropped only when a
        // new value is given.
        if (macsimState.empty() || std::string(*e).rfind("MACSIM_STATE=", 0) != 0) env.emplace_back(*e);
    }
    if (!macsimState.empty()) env.push_back("MACSIM_STATE=" + macsimState);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int n = ::open("/dev/null", O_RDONLY);
        // Exit code 126 means a redirect file could not be opened, and 127 means execve failed.
        // execve does not search PATH, so argv[0] must be a path.
        if (o < 0 || e < 0 || n < 0) ::_exit(126);
        ::dup2(n, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    Outcome result;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
        result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    return result;
}

}  // namespace e2e
