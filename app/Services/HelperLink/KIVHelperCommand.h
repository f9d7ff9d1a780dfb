#pragma once

#include <QString>

#include <chrono>

struct KIVHelperTimings;

// Every command the application sends the helper daemon, and how the exchange treats its
// reply. Nothing else in the application spells a command word.
class KIVHelperCommand {
public:
    enum class Kind {
        status,
        // Brings the tunnel up with the kill switch armed, owned by a process.
        up,
        // The same without the kill switch.
        upNoAntiLeak,
        // Takes the tunnel down and releases the kill switch.
        down,
        // Takes the tunnel down and keeps the kill switch armed.
        downKeepAntiLeak,
        detachOwner,
        diagnostics,
    };

    static KIVHelperCommand status() { return KIVHelperCommand(Kind::status); }
    // "up" or "up-no-antileak", owned by the process `ownerPid`.
    static KIVHelperCommand up(bool antiLeak, qint64 ownerPid);
    // "down-keep-antileak" when the kill switch stays, else "down".
    static KIVHelperCommand down(bool keepAntiLeak) {
        return KIVHelperCommand(keepAntiLeak ? Kind::downKeepAntiLeak : Kind::down);
    }
    // Between two tunnels the kill switch always stays.
    static KIVHelperCommand downKeepAntiLeak() { return KIVHelperCommand(Kind::downKeepAntiLeak); }
    static KIVHelperCommand detachOwner() { return KIVHelperCommand(Kind::detachOwner); }
    static KIVHelperCommand diagnostics() { return KIVHelperCommand(Kind::diagnostics); }

    Kind kind() const { return kind_; }
    // The command word, as the daemon's command table names it.
    QString word() const;
    // The line sent, without its newline: the word and its arguments.
    QString line() const;
    bool isUp() const { return kind_ == Kind::up || kind_ == Kind::upNoAntiLeak; }
    // The daemon answers an up command only when its bring-up has ended, long after the usual
    // limit when thousands of routes go in; every other command keeps the usual limit.
    std::chrono::milliseconds replyTimeout(const KIVHelperTimings& timings) const;
    // The diagnostics reply spans several lines and ends when the daemon closes; every other
    // reply ends with its first line.
    bool replyEndsAtClose() const { return kind_ == Kind::diagnostics; }

    bool operator==(const KIVHelperCommand&) const = default;

private:
    explicit KIVHelperCommand(Kind kind, qint64 ownerPid = 0) : kind_(kind), ownerPid_(ownerPid) {}

    Kind kind_;
    qint64 ownerPid_;
};
