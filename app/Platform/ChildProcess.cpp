/*
 * Runs a program to completion through `posix_spawn`, passing this process's environment and
 * giving the child "/dev/null" as standard input. With `capture`, the child's output and error
 * streams go into pipes, and `drain` reads both into the `Result`. Without it, both streams go to
 * "/dev/null". The call blocks until the child exits and reports its exit status. If the pipes
 * cannot be made or the spawn fails, it throws `StartError` with the error code.
 */
#include "Platform/ChildProcess.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace ChildProcess {

StartError::StartError(const QString& program, int code)
    : std::runtime_error(QStringLiteral("%1 could not be started: %2")
                             .arg(program, QString::fromLocal8Bit(std::strerror(code)))
                             .toStdString()),
      code_(code) {}

namespace {

// Each slot is set to -1 after closing, so pairs that were never opened, or only half opened, can
// be passed in safely.
void closePair(int fds[2]) {
    for (int i = 0; i < 2; ++i) {
        if (fds[i] >= 0) ::close(fds[i]);
        fds[i] = -1;
    }
}

// Reads both pipes to their end without letting either fill up and stall the child.
void drain(int out, int err, Result& result) {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    QByteArray* sinks[2] = {&result.standardOutput, &result.standardError};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        // Both pipes are polled with no time-out. A `poll` failure other than `EINTR` ends
        // draining early and keeps only what was read so far.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, n);
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

Result run(const QString& program, const QStringList& arguments, bool capture) {
    const QByteArray path = QFile::encodeName(program);
    // `storage` keeps each byte array alive, so the `argv` pointers stay valid until the spawn.
    // `argv[0]` is the program path, and the arguments are encoded as UTF-8.
    std::vector<QByteArray> storage;
    storage.push_back(path);
    for (const auto& a : arguments) storage.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture) {
        // With `O_CLOEXEC` the parent's pipe ends do not leak into the child. Only the `dup2`
        // copies on standard output and error remain open there.
        if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
            const int code = errno;
            closePair(outPipe);
            closePair(errPipe);
            posix_spawn_file_actions_destroy(&actions);
            throw StartError(program, code);
        }
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    pid_t pid = -1;
    // `posix_spawn` returns its error number instead of setting `errno`.
    const int code = ::posix_spawn(&pid, path.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write ends, or `drain` would never see end of stream and would
    // block after the child exits.
    if (capture) {
        ::close(outPipe[1]);
        ::close(errPipe[1]);
    }
    if (code != 0) {
        if (capture) {
            ::close(outPipe[0]);
            ::close(errPipe[0]);
        }
        throw StartError(program, code);
    }

    Result result;
    if (capture) {
        // Both pipes are read before `waitpid`, so a child that fills a pipe cannot stall while
        // the parent waits for it.
        drain(outPipe[0], errPipe[0], result);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // If `waitpid` fails for a reason other than `EINTR`, the output is returned and
        // `exitStatus` keeps the value that `Result` starts with.
        if (errno != EINTR) return result;
    }
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // A child killed by a signal is reported as 128 plus the signal number, so `SIGKILL` (9)
        // gives 137.
        result.exitStatus = 128 + WTERMSIG(status);
    }
    return result;
}

}  // namespace ChildProcess
