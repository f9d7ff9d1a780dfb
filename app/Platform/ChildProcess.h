#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <stdexcept>

// Runs a program with an argument list (never through a shell) and waits for it to end.
// Blocks the calling thread: call it off the main thread.
namespace ChildProcess {

struct Result {
    int exitStatus = -1;  // a signal's death counts as 128 + the signal number
    QByteArray standardOutput;
    QByteArray standardError;
};

// The program could not be started at all.
class StartError : public std::runtime_error {
public:
    StartError(const QString& program, int code);
    int code() const { return code_; }

private:
    int code_;
};

// Output is discarded unless `capture` is set; then both streams are read to their end.
Result run(const QString& program, const QStringList& arguments, bool capture = false);

}  // namespace ChildProcess
